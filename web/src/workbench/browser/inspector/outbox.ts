// Notes wait here until the application drains them. A note whose source
// place is still being looked up holds back every note behind it, so the
// application always receives notes in the order the user wrote them.

interface Waiting<T> {
  note: T;
  pending: boolean;
}

export class Outbox<T> {
  private waiting: Waiting<T>[] = [];

  /** Adds a note; a pending one is released by the returned function. */
  add(note: T, pending: boolean): () => void {
    const entry = { note, pending };
    this.waiting.push(entry);
    return () => {
      entry.pending = false;
    };
  }

  get size(): number {
    return this.waiting.length;
  }

  /** Removes and answers the ready notes at the front, in order. */
  drain(): T[] {
    let ready = 0;
    while (ready < this.waiting.length && !this.waiting[ready].pending) ready += 1;
    return this.waiting.splice(0, ready).map((entry) => entry.note);
  }
}
