// Markdown to PDF, loaded on demand (the generator and its fonts are large).
export { markdownToPdf, type MarkdownPdf, type MarkdownPdfOptions } from "./markdown-pdf";
export { countPdfPages } from "./page-count";
