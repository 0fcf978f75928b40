// The workspace's "Модели" view, loaded as a chunk of its own: the page
// over the application's one model library.
import "./texts";
import "./library.css";
import { getModelLibrary, useModelLibrary } from "../index";
import { ModelsPage } from "./ModelsPage";

export default function ModelsView() {
  const state = useModelLibrary();
  return <ModelsPage library={getModelLibrary()} state={state} />;
}
