// Line-delimited JSON on standard input and output. Standard output carries
// frames only; nothing else is ever printed there.
import fs from 'node:fs';

// Splits a byte stream into lines (without the line feed). A last line
// without a line feed is dropped at the end of input.
export function lineSplitter(onLine) {
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    let start = 0;
    for (;;) {
      const end = pending.indexOf(0x0a, start);
      if (end < 0) break;
      onLine(pending.subarray(start, end).toString('utf8'));
      start = end + 1;
    }
    pending = pending.subarray(start);
  };
}

// Writes whole lines to a descriptor synchronously, in order, so frames never
// interleave and nothing is lost when the process exits right after.
export function lineWriter(fd = 1) {
  return (text) => {
    const bytes = Buffer.from(text.endsWith('\n') ? text : `${text}\n`, 'utf8');
    let done = 0;
    while (done < bytes.length) {
      try {
        done += fs.writeSync(fd, bytes, done, bytes.length - done);
      } catch (error) {
        if (error.code === 'EAGAIN') continue;
        if (error.code === 'EPIPE') process.exit(0);
        throw error;
      }
    }
  };
}

export const frame = (value) => JSON.stringify(value);
