// The workspace's "Модели" view, loaded as a chunk of its own: the page
// over the application's one model library.
import "./texts";
import "./library.css";
import { getModelLibrary } from "../index";
import { ModelsPage } from "./ModelsPage";

export default function ModelsView() {
  return <ModelsPage library={getModelLibrary()} />;
}
