"use strict";
// The lister runs the program on each song and hands back the start and the
// end of its listing, to show, and its size; it keeps nothing more. Asked to
// save a listing, it runs the program again and hands back the whole of it,
// a Blob made of parts; asked for the song as MIDI, it runs the program again
// and hands back the events as a MIDI track.
const PREVIEW = 1 << 16;       // bytes of the listing shown on the page
const PART = 64 << 20;         // bytes gathered into each part of a saved listing

function concat(a, b) {
  const c = new Uint8Array(a.length + b.length);
  c.set(a);
  c.set(b, a.length);
  return c;
}

async function List(wasm, song, id) {
  let size = 0, preview = new Uint8Array(0), tail = new Uint8Array(0), reported = 0;
  const {status, stderr} = await Run(wasm, song, (chunk) => {
    size += chunk.length;
    if (preview.length < PREVIEW) preview = concat(preview, chunk.subarray(0, PREVIEW - preview.length));
    tail = concat(tail.subarray(Math.max(0, tail.length - 256)), chunk.subarray(Math.max(0, chunk.length - 256)));
    const now = Date.now();
    if (now - reported > 100) {
      reported = now;
      postMessage({id, type: "progress", size});
    }
  });
  const text = new TextDecoder("latin1");
  postMessage({id, type: "done", status, size, stderr, preview: text.decode(preview), tail: text.decode(tail)});
}

// Each chunk the program writes is gathered in one block, which becomes a
// part of the saved listing whenever it is full: parts of a few large blocks
// cost less than many small ones.
async function Save(wasm, song, id) {
  const parts = [], block = new Uint8Array(PART);
  let filled = 0;
  await Run(wasm, song, (chunk) => {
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
  });
  parts.push(new Blob([block.subarray(0, filled)]));
  postMessage({id, type: "saved", listing: new Blob(parts, {type: "text/plain"})});
}

// The song's events as the body of a MIDI track, made from the listing.
async function Midi(wasm, song, id) {
  const track = MidiTrack(), reader = LineReader(track.event);
  const {status} = await Run(wasm, song, (chunk) => reader.feed(chunk));
  postMessage({id, type: "midi", status, ...track.end(reader.tick)});
}

Serve(async (wasm, {id, file, save, midi}) => (save ? Save : midi ? Midi : List)(wasm, await Song(file, id), id),
      (id, message) => postMessage({id, type: "failed", message}));
