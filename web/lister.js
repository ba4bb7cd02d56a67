// The lister runs qmarch on each song and hands back the start and the end of
// its listing, to show, and its size; it keeps nothing more. Asked to save a
// listing, it runs qmarch again and hands back the whole of it; asked for the
// song as MIDI at a rate, it runs qmarch-midi and hands back its file and
// what it said. Each is a Blob made of parts.
import {Run} from "./run.js";

const PREVIEW = 1 << 16;       // bytes of the listing shown on the page
const PART = 64 << 20;         // bytes gathered into each part of a Blob

/** @param {Uint8Array} a @param {Uint8Array} b */
function concat(a, b) {
  const c = new Uint8Array(a.length + b.length);
  c.set(a);
  c.set(b, a.length);
  return c;
}

/** @param {import("qmarch-program").Program} program @param {string} name */
const listing = (program, name) => program.callMain([name]);

/** @type {import("./serve.js").Work} */
export async function List(job, song, progress) {
  let size = 0, preview = new Uint8Array(0), tail = new Uint8Array(0), reported = 0;
  const {status, stderr} = await Run("qmarch", job.module, song, job.name, (chunk) => {
    size += chunk.length;
    if (preview.length < PREVIEW) preview = concat(preview, chunk.subarray(0, PREVIEW - preview.length));
    tail = concat(tail.subarray(Math.max(0, tail.length - 256)), chunk.subarray(Math.max(0, chunk.length - 256)));
    const now = Date.now();
    if (now - reported > 100) {
      reported = now;
      progress(size);
    }
  }, listing);
  const text = new TextDecoder("latin1");
  /** @type {Listed} */
  const value = {status, size, stderr, preview: text.decode(preview), tail: text.decode(tail)};
  return {value};
}

// Each chunk a program writes is gathered in one block, which becomes a part
// of the Blob whenever it is full: parts of a few large blocks cost less than
// many small ones.
function Gather() {
  /** @type {Blob[]} */
  const parts = [];
  const block = new Uint8Array(PART);
  let filled = 0;
  return {
    /** @param {Uint8Array} chunk */
    write(chunk) {
      for (let at = 0; at < chunk.length;) {
        const n = Math.min(chunk.length - at, PART - filled);
        block.set(chunk.subarray(at, at + n), filled);
        filled += n;
        at += n;
        if (filled === PART) {
          parts.push(new Blob([block]));
          filled = 0;
        }
      }
    },
    /** @param {string} type */
    blob(type) {
      parts.push(new Blob([block.subarray(0, filled)]));
      return new Blob(parts, {type});
    },
  };
}

/** @type {import("./serve.js").Work} */
export async function Save(job, song) {
  const gathered = Gather();
  await Run("qmarch", job.module, song, job.name, gathered.write, listing);
  return {value: gathered.blob("text/plain")};
}

// The song's MIDI file, as qmarch-midi writes it at the rate asked for.
/** @type {import("./serve.js").Work} */
export async function Midi(job, song) {
  const gathered = Gather(), {name} = job;
  const {status, stderr} = await Run("qmarch-midi", job.module, song, name, gathered.write,
                                     (program) => program.callMain(["-r", String(job.rate), "-o", "-", "--", name]));
  /** @type {Made} */
  const value = {status, stderr, file: gathered.blob("audio/midi")};
  return {value};
}
