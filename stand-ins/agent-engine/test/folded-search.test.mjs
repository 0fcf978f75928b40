// The journal search finds text case-insensitively, and the offset of each
// hit points at the match in the entry's own text, where the reading tool
// takes it, even when lower-casing changes the text's length.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readHistory, searchHistory } from '../lib/journal.mjs';

// A run whose journal holds one confirmed result with `text`.
function runWith(text) {
  return {
    turnIndex: 1,
    pendingCalls: [],
    turns: [{
      index: 0,
      steps: [
        { kind: 'model', content: '', toolCalls: [{ id: 'w1', name: 'note_write', arguments: '{}' }] },
        { kind: 'tool', callId: 'w1', receipt: { status: 'succeeded', data: text } },
      ],
    }],
  };
}

const CASES = [
  // [name, text, query, the matched original text]
  ['plain ASCII, other case', 'alpha Note Saved here', 'NOTE SAVED', 'Note Saved'],
  ['after capitals that grow when lower-cased', 'İstanbul İzmir İnebolu: report ready', 'REPORT', 'report'],
  ['the growing capital inside the match', 'город İzmir, порт', 'İZMIR', 'İzmir'],
  ['growing capitals before and inside the match', 'İİ Город İzmİr и порт', 'İZMİR', 'İzmİr'],
  ['after characters outside the BMP', '😀😀 Привет МИР', 'мир', 'МИР'],
  ['Cyrillic and Greek capitals', 'ΣΟΦΙΑ и ЁЛКА', 'ёлка', 'ЁЛКА'],
];

test('each hit\'s offset and preview point at the match in the original text', async (t) => {
  for (const [name, text, query, matched] of CASES) {
    await t.test(name, () => {
      const run = runWith(text);
      const answer = searchHistory(run, { query, kind: 'evidence' });
      assert.equal(answer.status, 'succeeded');
      const [hit] = answer.data.results;
      assert.equal(hit.operationId, 'w1');
      assert.equal(text.slice(hit.offset, hit.offset + matched.length), matched);
      assert.ok(hit.preview.includes(matched), hit.preview);
      const page = readHistory(run, { kind: 'evidence', index: hit.index, offset: hit.offset, length: matched.length });
      assert.equal(page.data.text, matched);
    });
  }
});

test('text without the query has no hit', () => {
  for (const [text, query] of [['İstanbul', 'istanbulx'], ['abc', 'İ']]) {
    assert.deepEqual(searchHistory(runWith(text), { query, kind: 'evidence' }).data.results, [], `${query} in ${text}`);
  }
});
