// What the user does with a finished analysis: pass only the description
// with the message, or give the whole reply to the vision model.
import { splitModelId } from "../providers";
import type { VisionAnalysis } from "./analyse";

export interface VisionContext {
  mode: "description";
  source: string; // the id of the model that described the images
  text: string;
}

// The note the reply carries when its model got only the description.
export function descriptionNote(source: string): string {
  return `Текущая модель не видела изображения: она получила только их описание от локальной модели «${splitModelId(source).model}».`;
}

// "Передать только описание": the user message keeps the description.
export function passDescription(analysis: VisionAnalysis): { visionContext: VisionContext; replyNote: string } {
  return {
    visionContext: { mode: "description", source: analysis.modelId, text: analysis.text },
    replyNote: descriptionNote(analysis.modelId),
  };
}

// "Переключить весь ответ на VLM": the reply goes to the vision model.
export function switchReplyToVlm(modelId: string): { modelId: string } {
  return { modelId };
}
