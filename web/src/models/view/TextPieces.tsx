// A built sentence shown so the page's English translation can still read
// it: numbers and a leading «model name» stand in their own spans (kept as
// they are), the words around them are plain texts the table knows.
const NAME = /^«[^»]*»/;
const NUMBERS = /(\d+(?:[.,]\d+)?)/;

export function TextPieces({ text }: { text: string }) {
  const name = NAME.exec(text)?.[0] ?? "";
  const parts = text.slice(name.length).split(NUMBERS);
  return (
    <>
      {name ? <span data-no-translate>{name}</span> : null}
      {parts.map((part, index) =>
        index % 2 === 1 ? (
          <span key={index} data-no-translate>
            {part}
          </span>
        ) : part === "" ? null : (
          <span key={index}>{part}</span>
        ),
      )}
    </>
  );
}
