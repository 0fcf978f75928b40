import assert from 'node:assert/strict';
import { test } from 'node:test';
import { previewText, resultPage } from '../lib/journal.mjs';
import { EX, engine, modelStep, nextWork, start } from './executor.mjs';

// "a", a surrogate pair, "b": UTF-16 units a=0, high=1, low=2, b=3.
const PAIR = 'a😀b';

test('pages follow one rule: the end never splits a surrogate pair and a page is never empty while text remains', () => {
  const cases = [
    ['a page inside the text', 'abcdef', 1, 3, { text: 'bcd', nextOffset: 4, complete: false }],
    ['the whole text from 0', 'abc', 0, 16_384, { text: 'abc', nextOffset: null, complete: true }],
    ['the rest from an offset is not complete', 'abc', 1, 16_384, { text: 'bc', nextOffset: null, complete: false }],
    ['an end between the halves of a pair ends one earlier', PAIR, 0, 2, { text: 'a', nextOffset: 1, complete: false }],
    ['an end after a whole pair stays', PAIR, 0, 3, { text: 'a😀', nextOffset: 3, complete: false }],
    ['a page emptied by the pair rule takes two units', PAIR, 1, 1, { text: '😀', nextOffset: 3, complete: false }],
    ['two units at most to the end', 'ab', 1, 1, { text: 'b', nextOffset: null, complete: false }],
    ['an offset at the end gives an empty last page', 'abc', 3, 10, { text: '', nextOffset: null, complete: false }],
    ['an empty text is complete', '', 0, 1, { text: '', nextOffset: null, complete: true }],
  ];
  for (const [name, text, offset, length, expected] of cases) {
    assert.deepEqual(resultPage(text, offset, length), { offset, totalCharacters: text.length, ...expected }, name);
  }
  for (const [offset, length] of [[4, 1], [-1, 1], [0, 0], [0, 16_385], [0.5, 1], [0, '5'], [null, 1]]) {
    assert.throws(() => resultPage('abc', offset, length), (error) => error.code === 'invalid_history_page' &&
      error.message === 'Некорректная страница сохранённого результата.', `${offset}/${length}`);
  }
});

test('a preview is the first page and the marker that names the rest', () => {
  const output = `${'x'.repeat(9)}😀${'y'.repeat(10)}`;
  assert.equal(previewText(output, 'call "1"', 10),
    `${'x'.repeat(9)}\n[Предпросмотр, не полный результат: 21 chars; zendrik_read_result: operationId="call \\"1\\"", offset=9; no replay.]`);
});

// The receipt the engine gave a call of the run, from the next model item's journal.
function receiptOf(item, callId) {
  for (const turn of item.run.journal.turns)
    for (const step of turn.steps) if (step.kind === 'tool' && step.callId === callId) return step.receipt;
  return undefined;
}

test('the journal tools read and search a run\'s finished turns and confirmed results, never its reasoning', async () => {
  const host = await engine();
  const run = await host.request(start('journal'));
  await modelStep(host, run.id, {
    text: 'writing', reasoning: 'secret-thought', finishReason: 'tool_calls',
    toolCalls: [{ id: 'w1', name: 'note_write', arguments: { text: 'Alpha' } }, { id: 'w2', name: 'note_write', arguments: { text: 'beta' } }],
  });
  for (const data of ['alpha note saved', 'beta note saved']) {
    const item = await nextWork(host, run.id, 'tool');
    await host.request({ command: 'Claim', workId: item.id, executorId: EX });
    await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { status: 'succeeded', data } });
  }
  await modelStep(host, run.id, {
    text: '', finishReason: 'tool_calls',
    toolCalls: [
      { id: 's1', name: 'zendrik_search_history', arguments: { query: 'NOTE SAVED', kind: 'evidence', limit: 1 } },
      { id: 's2', name: 'zendrik_search_history', arguments: { query: 'secret-thought' } },
      { id: 'r1', name: 'zendrik_read_history', arguments: { kind: 'evidence', index: 1, offset: 0, length: 4 } },
      { id: 'r2', name: 'zendrik_read_history', arguments: { kind: 'turn', index: 0 } },
      { id: 'r3', name: 'zendrik_read_history', arguments: { kind: 'turn', index: 0, offset: 99_999 } },
      { id: 'r4', name: 'zendrik_read_history', arguments: { kind: 'evidence', index: 7 } },
      { id: 'p1', name: 'zendrik_read_result', arguments: { operationId: 'w1', offset: 6 } },
    ],
  });
  const item = await nextWork(host, run.id, 'model');

  const first = receiptOf(item, 's1').data;
  assert.deepEqual(first.results, [{ kind: 'evidence', index: 0, operationId: 'w1', offset: 6, preview: 'alpha note saved' }]);
  assert.equal(typeof first.nextCursor, 'string');
  assert.deepEqual(receiptOf(item, 's2').data.results, [], 'hidden reasoning is not searched');
  assert.deepEqual(receiptOf(item, 'r1').data, { offset: 0, totalCharacters: 15, text: 'beta', nextOffset: 4, complete: false });
  const turn = JSON.parse(receiptOf(item, 'r2').data.text);
  assert.equal(turn.index, 0);
  assert.equal(turn.steps[0].content, 'writing');
  assert.equal(turn.steps[0].reasoning, undefined);
  assert.equal(receiptOf(item, 'r3').error.code, 'invalid_history_page');
  assert.equal(receiptOf(item, 'r4').error.code, 'history_entry_not_found');
  assert.deepEqual(receiptOf(item, 'p1').data, { offset: 6, totalCharacters: 16, text: 'note saved', nextOffset: null, complete: false });

  // A continued search takes the unchanged query and kind with the cursor.
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  await host.request({
    command: 'Complete', workId: item.id, executorId: EX,
    result: {
      text: '', finishReason: 'tool_calls', toolCalls: [
        { id: 'c1', name: 'zendrik_search_history', arguments: { query: 'NOTE SAVED', kind: 'evidence', limit: 1, cursor: first.nextCursor } },
        { id: 'c2', name: 'zendrik_search_history', arguments: { query: 'other', kind: 'evidence', cursor: first.nextCursor } },
        { id: 'c3', name: 'zendrik_search_history', arguments: { query: 'saved', kind: 'all' } },
      ],
    },
  });
  const next = await nextWork(host, run.id, 'model');
  const continued = receiptOf(next, 'c1').data;
  assert.deepEqual(continued.results.map((hit) => [hit.index, hit.operationId]), [[1, 'w2']]);
  assert.equal(continued.nextCursor, null);
  assert.equal(receiptOf(next, 'c2').error.code, 'invalid_history_cursor');
  // Turns come first (the second one holds the earlier search's query); the
  // results of journal tools are not searched.
  assert.deepEqual(receiptOf(next, 'c3').data.results.map((hit) => `${hit.kind}:${hit.index}`), ['turn:0', 'turn:1', 'evidence:0', 'evidence:1']);
  await host.stop();
});

test('zendrik_wait really waits and answers the elapsed timer; bad arguments fail the call', async () => {
  const host = await engine();
  const run = await host.request(start('wait'));
  const began = Date.now();
  await modelStep(host, run.id, {
    text: '', finishReason: 'tool_calls',
    toolCalls: [
      { id: 'w0', name: 'zendrik_wait', arguments: { seconds: 1 } },
      { id: 'w1', name: 'zendrik_wait', arguments: { seconds: 0 } },
      { id: 'w2', name: 'zendrik_wait', arguments: { seconds: 2, reason: 'x' } },
      { id: 'w3', name: 'zendrik_wait', arguments: { seconds: 61 } },
    ],
  });
  const item = await nextWork(host, run.id, 'model');
  assert.ok(Date.now() - began >= 1000, 'the answer came after the wait');
  assert.deepEqual(receiptOf(item, 'w0'), { status: 'succeeded', data: { kind: 'timer_elapsed', seconds: 1 } });
  for (const id of ['w1', 'w2', 'w3']) assert.equal(receiptOf(item, id).error.code, 'invalid_arguments', id);
  await host.stop();
});
