import { boot } from "./frame/boot";
import "./styles.css";

const container = document.getElementById("root");
if (!container) throw new Error("the page has no #root element");
void boot(container);
