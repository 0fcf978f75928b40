// The legal object of a registration, built from the documents the page
// shows: their editions, the SHA-256 of the shown texts (Web Crypto) and of
// their PDF forms. The object is sent only when it matches the documents
// this build ships; a shown text that differs from its edition refuses the
// registration.
import shipped, { type LegalDocument } from "virtual:legal-documents";

export const EDITION_CHANGED_TEXT = "Редакция документов изменилась. Ознакомьтесь с текущими документами.";

export type LegalDocuments = { terms: LegalDocument; consent: LegalDocument };
export const LEGAL_DOCUMENTS: LegalDocuments = shipped;

export interface ShownDocument {
  version: string;
  text: string;
}

export interface LegalObject {
  terms_accepted: true;
  terms_version: string;
  terms_hash: string;
  terms_pdf_hash: string;
  profile_consent: boolean;
  consent_version: string;
  consent_hash: string;
  consent_pdf_hash: string;
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The PDF beside a shown text is the one of the same edition; another
// edition has no known PDF here.
function pdfHashOf(current: LegalDocument, version: string): string {
  return current.version === version ? current.pdfHash : "";
}

export async function legalObjectOf(
  shown: { terms: ShownDocument; consent: ShownDocument },
  profileConsent: boolean,
  current: LegalDocuments = LEGAL_DOCUMENTS,
): Promise<LegalObject> {
  const [termsHash, consentHash] = await Promise.all([sha256Hex(shown.terms.text), sha256Hex(shown.consent.text)]);
  return {
    terms_accepted: true,
    terms_version: shown.terms.version,
    terms_hash: termsHash,
    terms_pdf_hash: pdfHashOf(current.terms, shown.terms.version),
    profile_consent: profileConsent,
    consent_version: shown.consent.version,
    consent_hash: consentHash,
    consent_pdf_hash: pdfHashOf(current.consent, shown.consent.version),
  };
}

export function matchesCurrent(legal: LegalObject, current: LegalDocuments = LEGAL_DOCUMENTS): boolean {
  return (
    legal.terms_version === current.terms.version &&
    legal.terms_hash === current.terms.textHash &&
    legal.terms_pdf_hash === current.terms.pdfHash &&
    legal.consent_version === current.consent.version &&
    legal.consent_hash === current.consent.textHash &&
    legal.consent_pdf_hash === current.consent.pdfHash
  );
}
