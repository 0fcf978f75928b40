// The images dialog and the local analyser, loaded on demand (their own
// chunk): the composer opens the dialog when the chat's model cannot take
// the images the user attached.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { systemClock } from "../clock";
import { modelServices } from "../service";
import { readSettings } from "../../settings/store";
import { analyseImages, type VisionImage } from "./analyse";
import { ImagesDialog, type ImagesDialogProps } from "./ImagesDialog";
import { confirmedVisionModels, type VisionCandidate } from "./info";

export { analyseImages, type VisionAnalysis, type VisionImage } from "./analyse";
export { checkVisionModel, confirmedVisionModels, type VisionCandidate } from "./info";
export { DEFAULT_VISION_OPTIONS, optionProblems, type VisionOptions } from "./options";
export { descriptionNote, passDescription, switchReplyToVlm, type VisionContext } from "./result";
export { ImagesDialog, type ImagesDialogProps };

const pageFetch: typeof fetch = (...args) => fetch(...args);

// The confirmed local vision models among the page's merged model list.
export async function findLocalVisionModels(signal?: AbortSignal): Promise<VisionCandidate[]> {
  const merged = await modelServices().lists.merged(signal);
  return confirmedVisionModels(readSettings(), merged, { fetch: pageFetch, clock: systemClock }, signal);
}

// The dialog's analysis of these images and this question with the page's
// settings; the dialog calls it only once the user allowed the analysis.
export function pageAnalyser(images: readonly VisionImage[], question: string): ImagesDialogProps["analyse"] {
  return (modelId, options, signal) =>
    analyseImages({ settings: readSettings(), modelId, consent: true, images, question, options, signal }, { fetch: pageFetch, clock: systemClock });
}

// Shows the dialog in `host` (a dialog layer of the page); answers the
// function that removes it.
export function openImagesDialog(host: HTMLElement, props: ImagesDialogProps): () => void {
  const root = createRoot(host);
  root.render(createElement(ImagesDialog, props));
  return () => root.unmount();
}
