// One request on its way to the back end at a time, and of those asked for meanwhile only the last
// goes next: a search asked for at each key would otherwise queue on the back end's one worker,
// which answers its calls in turn, and the words typed last would wait for every search before
// them. An answer that a later request has overtaken is dropped.
export interface Job<T> {
  ask(): Promise<T>;
  done(value: T): void;
  failed(err: unknown): void;
}

export class LatestOnly {
  private busy = false;
  private next: Job<unknown> | null = null;

  // Asks at once when nothing is on its way, else once the answer on its way has come (unless
  // another job is run before that).
  run<T>(job: Job<T>): void {
    this.next = job as Job<unknown>;
    if (!this.busy) this.start();
  }

  // The job waiting is not asked for; the answer on its way is dropped.
  cancel(): void {
    this.next = null;
    this.dropAnswer = true;
  }

  private dropAnswer = false;

  private start(): void {
    const job = this.next;
    if (!job) return;
    this.next = null;
    this.busy = true;
    this.dropAnswer = false;
    const settle = (deliver: () => void) => {
      this.busy = false;
      const dropped = this.dropAnswer || this.next !== null;
      if (this.next) this.start();
      if (!dropped) deliver();
    };
    let asked: Promise<unknown>;
    try {
      asked = job.ask();
    } catch (err) {
      asked = Promise.reject(err);
    }
    asked.then(
      (v) => settle(() => job.done(v)),
      (err) => settle(() => job.failed(err)),
    );
  }
}
