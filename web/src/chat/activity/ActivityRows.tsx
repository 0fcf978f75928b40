// The activity of a reply: its items as rows, consecutive steps, reasoning
// and phases folded into groups under their header. A group stays open while
// the reply streams and while any of its rows failed.
import { useState } from "react";
import { groupHeader, groupItems } from "./groups";
import { rowOf } from "./rows";
import type { ExecItem, Row } from "./types";
import "./activity.css";
import "./texts";

export interface ActivityRowsProps {
  items: ExecItem[];
  streaming: boolean;
  run?: unknown;
}

function RowView({ row }: { row: Row }) {
  return (
    <li className={`activity-row activity-row--${row.state}`} data-kind={row.kind} data-state={row.state}>
      <div className="activity-row__head">
        <span className="activity-row__label">{row.label}</span>
        {row.entity ? (
          <span className="activity-row__entity" data-no-translate="">
            {row.entity}
          </span>
        ) : null}
        {row.detail ? <code className="activity-row__detail">{row.detail}</code> : null}
        {row.meta.map((meta) => (
          <span key={meta} className="activity-row__meta">
            {meta}
          </span>
        ))}
      </div>
      {row.error ? <div className="activity-row__error">{row.error}</div> : null}
      {row.sections.map((section) => (
        <details key={section.title} className="activity-row__section">
          <summary>{section.title}</summary>
          <pre>{section.body}</pre>
        </details>
      ))}
    </li>
  );
}

function Group({ items, streaming }: { items: ExecItem[]; streaming: boolean }) {
  const rows = items.map((item) => rowOf(item, streaming));
  const troubled = rows.some((row) => row.state === "failed" || row.state === "cancelled");
  // Only a click on the header is the user's choice; the toggles the browser
  // reports for the page's own opening and closing are not.
  const [open, setOpen] = useState<boolean | null>(null);
  const shown = open ?? (streaming || troubled);
  return (
    <details className="activity-group" open={shown}>
      <summary
        className="activity-group__header"
        onClick={(e) => {
          e.preventDefault();
          setOpen(!shown);
        }}
      >
        {groupHeader(items)}
      </summary>
      <ul className="activity-rows">
        {rows.map((row) => (
          <RowView key={row.id} row={row} />
        ))}
      </ul>
    </details>
  );
}

export function ActivityRows({ items, streaming }: ActivityRowsProps) {
  const entries = groupItems(items);
  // A group is known by its place among the groups: the items' ids may
  // change when the finished run's record replaces the streamed one, and the
  // group (with the user's choice to open it) must stay the same.
  let groupIndex = 0;
  return (
    <div className="activity">
      {entries.map((entry) =>
        "group" in entry ? (
          <Group key={`group-${groupIndex++}`} items={entry.group} streaming={streaming} />
        ) : (
          <ul key={entry.single.id} className="activity-rows">
            <RowView row={rowOf(entry.single, streaming)} />
          </ul>
        ),
      )}
    </div>
  );
}
