// The build-time module of the legal documents (web/scripts/legal-documents.ts).
declare module "virtual:legal-documents" {
  export interface LegalDocument {
    title: string;
    version: string;
    text: string;
    textHash: string;
    pdfHash: string;
    pdfPath: string;
  }
  const documents: { terms: LegalDocument; consent: LegalDocument };
  export default documents;
}
