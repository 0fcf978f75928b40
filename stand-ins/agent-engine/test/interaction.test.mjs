import assert from 'node:assert/strict';
import { test } from 'node:test';
import { sseChunks } from './host.mjs';
import { EX, engine, modelStep, nextWork, scope, settled, start } from './executor.mjs';

const ask = (id, args) => ({ text: 'asking', toolCalls: [{ id, name: 'zendrik_question', arguments: args }] });

async function blockedOnQuestion(host, chatId) {
  const run = await host.request(start(chatId));
  await modelStep(host, run.id, {
    text: 'plan, then ask',
    toolCalls: [
      { id: 'p1', name: 'zendrik_update_plan', arguments: { plan: [{ title: 'ask', status: 'in_progress' }] } },
      { id: 'q1', name: 'zendrik_question', arguments: { kind: 'confirmation', question: 'Delete it?', options: ['yes', 'no'] } },
      { id: 'w1', name: 'note_write', arguments: {} },
    ],
  });
  const blocked = await settled(host, run.id);
  return blocked;
}

test('a question blocks the run; the answer is the call result and the run goes on', async () => {
  const host = await engine();
  const blocked = await blockedOnQuestion(host, 'q');
  assert.equal(blocked.state, 'blocked');
  assert.deepEqual(blocked.task.plan, [{ title: 'ask', status: 'in_progress' }]);
  const [question] = blocked.questions;
  assert.deepEqual(blocked.interaction, { kind: 'question', questionId: question.id });
  assert.deepEqual([question.kind, question.question, question.options, question.status], ['confirmation', 'Delete it?', ['yes', 'no'], 'open']);
  assert.deepEqual((await host.request({ command: 'Work', runId: blocked.id, executorId: EX })).work, [], 'later calls wait for the answer');

  const answer = (fields) => host.request({ command: 'Answer', runId: blocked.id, questionId: question.id, answer: 'yes', ...fields });
  await assert.rejects(answer({ questionId: 'nope' }), /question_not_found/);
  await assert.rejects(answer({ answer: ' ' }), /invalid_answer/);
  const going = await answer({ sourcePaths: ['/tmp/a.txt'] });
  assert.equal(going.state, 'running');
  assert.equal(going.interaction, null);
  await assert.rejects(answer({}), /question_closed/);

  const item = await nextWork(host, blocked.id, 'tool');
  assert.equal(item.operation.id, 'w1', 'the call after the question is routed once it is answered');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { status: 'succeeded', data: {} } });
  const next = await nextWork(host, blocked.id, 'model');
  const receipt = next.run.journal.turns[0].steps.find((step) => step.callId === 'q1').receipt;
  assert.deepEqual(receipt, { status: 'succeeded', data: { answer: 'yes', sourcePaths: ['/tmp/a.txt'] } });
  assert.deepEqual(next.run.answers.map((entry) => [entry.questionId, entry.answer]), [[question.id, 'yes']]);
  await host.stop();
});

test('a steer on a run blocked by a question supersedes it and joins the conversation', async () => {
  const host = await engine();
  const blocked = await blockedOnQuestion(host, 'steer');
  const steered = await host.request({ command: 'Steer', runId: blocked.id, inputId: 'in1', text: 'keep it' });
  assert.equal(steered.state, 'running');
  assert.equal(steered.questions[0].status, 'superseded');
  assert.equal(steered.turns[0].steps.find((step) => step.callId === 'q1').receipt.error.code, 'question_superseded');

  const item = await nextWork(host, blocked.id, 'tool');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { status: 'succeeded', data: {} } });
  const next = await nextWork(host, blocked.id, 'model');
  assert.deepEqual(next.run.steering.map((input) => [input.id, input.status]), [['in1', 'applied']]);
  // A blocked run without an open question takes no steering.
  const other = await host.request(start('plain'));
  await modelStep(host, other.id, ask('q2', { question: '' }));
  const failedAsk = await nextWork(host, other.id, 'model');
  assert.equal(failedAsk.run.journal.turns[0].steps[1].receipt.error.code, 'invalid_arguments');
  await host.stop();
});

test('a background run asks its question the same way and goes on with the answer', async () => {
  const replies = [
    { toolCalls: [{ id: 'q1', name: 'zendrik_question', arguments: { question: 'Which file?' } }] },
    { text: 'using a.txt' },
  ];
  const bodies = [];
  const streams = new Map();
  const host = await engine(null, (method, payload) => {
    if (method === 'ModelOpen') {
      bodies.push(JSON.parse(payload.body));
      streams.set(payload.id, sseChunks(replies.shift()));
      return { headers: {}, status: 200 };
    }
    const chunks = streams.get(payload.id);
    return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
  });
  const run = await host.request(start('bg-q', { executor: 'background-v1' }));
  const blocked = await settled(host, run.id);
  assert.equal(blocked.interaction.kind, 'question');
  await host.request({ command: 'Answer', runId: run.id, questionId: blocked.questions[0].id, answer: 'a.txt' });
  const done = await settled(host, run.id);
  assert.deepEqual([done.state, done.result], ['completed', { text: 'using a.txt' }]);
  assert.deepEqual(bodies[1].messages.at(-1), { role: 'tool', tool_call_id: 'q1', content: '{"answer":"a.txt"}' });
  await host.stop();
});

test('Recover releases only what may run again; another claimed item blocks the run as an unknown effect', async () => {
  const host = await engine();
  const run = await host.request(start('rec', { task: { readonlyToolIds: ['t-read'] } }));
  await modelStep(host, run.id, { text: JSON.stringify({ kind: 'task_contract', requirements: [{ id: 'r' }] }) });
  await modelStep(host, run.id, {
    text: 'two', toolCalls: [{ id: 'r1', name: 'note_read', arguments: {} }, { id: 'w1', name: 'note_write', arguments: {} }],
  });
  const { work } = await host.request({ command: 'Work', runId: run.id, executorId: EX });
  const [read, write] = ['r1', 'w1'].map((id) => work.find((item) => item.operation.id === id));
  await host.request({ command: 'Claim', workId: read.id, executorId: EX });
  const released = await host.request({ command: 'Recover', runId: run.id, executorId: 'ex-new' });
  assert.equal(released.state, 'running', 'a read-only item is released');
  assert.deepEqual(await host.request({ command: 'Claim', workId: read.id, executorId: 'ex-new' }), { claimed: true });

  await host.request({ command: 'Claim', workId: write.id, executorId: 'ex-new' });
  const recovered = await host.request({ command: 'Recover', runId: run.id, executorId: 'ex-third' });
  assert.equal(recovered.state, 'blocked');
  assert.equal(recovered.error.code, 'outcome_unknown');
  assert.deepEqual(recovered.interaction, { kind: 'unknown_effect', operationId: 'w1', toolId: 'note_write' });
  assert.deepEqual(await host.request({ command: 'Work', runId: run.id, executorId: 'ex-third' }), { work: [] }, 'the write is never offered again');

  // A model step claimed by a closed page is released to the new executor.
  const fg = await host.request(start('rec-model'));
  const step = await nextWork(host, fg.id, 'model');
  await host.request({ command: 'Claim', workId: step.id, executorId: EX });
  const taken = await host.request({ command: 'Recover', runId: fg.id, executorId: 'ex-new' });
  assert.equal(taken.state, 'running');
  assert.deepEqual(await host.request({ command: 'Claim', workId: step.id, executorId: 'ex-new' }), { claimed: true });
  await host.stop();
});

test('control failAfter handles the command, then answers its code', async () => {
  const host = await engine({ replies: { Start: { failAfter: 'engine_busy' } } });
  await assert.rejects(host.request(start('fa')), /engine_busy/);
  const { runs } = await host.request({ command: 'List', scope, chatId: 'fa' });
  assert.deepEqual(runs.map((run) => run.commandId), ['cmd-fa']);
  await host.stop();
});
