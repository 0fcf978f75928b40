// The one code editor of the interface (CodeMirror): the language picked by
// the file's name from the editor's language list (plain text when none
// matches), colours from the code-theme variables of the settings,
// read-only unless editable, ⌘S / Ctrl+S calling `onSave`. A text given
// from outside replaces the content when it differs.
import { useEffect, useLayoutEffect, useRef } from "react";
import { basicSetup, EditorView } from "codemirror";
import { Compartment, EditorState, Prec } from "@codemirror/state";
import { keymap } from "@codemirror/view";
import { LanguageDescription, syntaxHighlighting } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { classHighlighter } from "@lezer/highlight";
import "./code-editor.css";

export interface CodeEditorProps {
  value: string;
  fileName: string;
  editable: boolean;
  wrap?: boolean;
  onChange?(text: string): void;
  onSave?(): void;
}

// The editor's look comes from the page's variables, so a change of the
// settings' code font or theme reaches it without rebuilding.
const theme = EditorView.theme({
  "&": { height: "100%", color: "var(--code-fg)", backgroundColor: "var(--code-bg)" },
  ".cm-scroller": { fontFamily: "var(--code-font, monospace)", fontSize: "var(--code-font-size, 13px)", lineHeight: "1.5" },
  ".cm-gutters": { backgroundColor: "var(--code-gutter-bg)", color: "var(--code-gutter-fg)", borderRight: "1px solid var(--line)" },
  ".cm-activeLine": { backgroundColor: "var(--code-active-line)" },
  ".cm-activeLineGutter": { backgroundColor: "var(--code-active-line)" },
  "&.cm-focused .cm-cursor": { borderLeftColor: "var(--code-fg)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": { backgroundColor: "var(--code-selection)" },
});

export function languageFor(fileName: string): LanguageDescription | null {
  return LanguageDescription.matchFilename(languages, fileName);
}

export default function CodeEditor({ value, fileName, editable, wrap, onChange, onSave }: CodeEditorProps) {
  const host = useRef<HTMLDivElement | null>(null);
  const view = useRef<EditorView | null>(null);
  const onChangeRef = useRef(onChange);
  const onSaveRef = useRef(onSave);
  onChangeRef.current = onChange;
  onSaveRef.current = onSave;
  const compartments = useRef({ language: new Compartment(), readOnly: new Compartment(), wrap: new Compartment() });
  // The text the editor holds as last given or typed: a large file is not
  // joined again and compared with itself on every draw.
  const held = useRef(value);
  // What the editor was last set to: the file name whose language it has,
  // read-only or not, wrapping lines or not. An effect that would set the
  // same again dispatches nothing, so a new editor is not reconfigured
  // (and measured) once per setting right after it is built.
  const applied = useRef<{ language: string | null; readOnly: boolean; wrapped: boolean }>({ language: null, readOnly: !editable, wrapped: false });

  // Built before the page is painted: the file shows in the first frame
  // after it is loaded, not one frame later.
  useLayoutEffect(() => {
    const { language, readOnly, wrap: wrapping } = compartments.current;
    const settingsWrap = document.documentElement.hasAttribute("data-code-wrap");
    // A language loaded before (another file of the kind) is there from the
    // first draw: the editor is not set up twice, once plain and once
    // highlighted.
    const description = languageFor(fileName);
    const loaded = description?.support;
    const wrapped = Boolean(wrap || settingsWrap);
    applied.current = { language: !description || loaded ? fileName : null, readOnly: !editable, wrapped };
    held.current = value;
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          Prec.highest(
            keymap.of([
              {
                key: "Mod-s",
                preventDefault: true,
                run: () => {
                  if (!onSaveRef.current) return false;
                  onSaveRef.current();
                  return true;
                },
              },
            ]),
          ),
          basicSetup,
          syntaxHighlighting(classHighlighter),
          theme,
          language.of(loaded ?? []),
          readOnly.of(EditorState.readOnly.of(!editable)),
          wrapping.of(wrapped ? EditorView.lineWrapping : []),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            held.current = update.state.doc.toString();
            onChangeRef.current?.(held.current);
          }),
        ],
      }),
    });
    view.current = editor;
    return () => {
      editor.destroy();
      view.current = null;
    };
    // The editor is built once; later changes go through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (applied.current.language === fileName) return;
    let live = true;
    const description = languageFor(fileName);
    const apply = (support: Parameters<Compartment["reconfigure"]>[0]) => {
      applied.current.language = fileName;
      view.current?.dispatch({ effects: compartments.current.language.reconfigure(support) });
    };
    if (!description) apply([]);
    else
      description.load().then(
        (support) => live && apply(support),
        () => live && apply([]),
      );
    return () => {
      live = false;
    };
  }, [fileName]);

  useEffect(() => {
    if (applied.current.readOnly === !editable) return;
    applied.current.readOnly = !editable;
    view.current?.dispatch({ effects: compartments.current.readOnly.reconfigure(EditorState.readOnly.of(!editable)) });
  }, [editable]);

  useEffect(() => {
    const wrapped = Boolean(wrap || document.documentElement.hasAttribute("data-code-wrap"));
    if (applied.current.wrapped === wrapped) return;
    applied.current.wrapped = wrapped;
    view.current?.dispatch({ effects: compartments.current.wrap.reconfigure(wrapped ? EditorView.lineWrapping : []) });
  }, [wrap]);

  useEffect(() => {
    const editor = view.current;
    if (!editor || value === held.current) return;
    held.current = value;
    const current = editor.state.doc.toString();
    if (current !== value) editor.dispatch({ changes: { from: 0, to: current.length, insert: value } });
  }, [value]);

  return <div className="code-editor" ref={host} data-no-translate="" data-language={languageFor(fileName)?.name ?? "plain"} />;
}
