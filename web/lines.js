"use strict";
// Reads the listing's lines as they come, in chunks that may end anywhere:
// the ticks so far, and each note's start and end, handed to
// notes.on(tick, channel, note) and notes.off(tick, channel, note). A line is
// the delta time's text, its number, the gap, then the command's row: its
// first text, a number, and so on. The texts are the program's own (TEXTS,
// taken from its source when the page is built), so this reads what the
// program writes. A note's line has the note after its row's first text, and
// the channel as its last number; a note on with velocity 0 ends its note.
function LineReader(notes) {
  const ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  const delta = ascii(TEXTS.DeltaTime[0]), gap = TEXTS.Gap[0].length;
  const rows = [[TEXTS.NoteOn, true], [TEXTS.NoteStop, false], [TEXTS.NoteOff, false]]
      .map(([texts, on]) => ({first: ascii(texts[0]), on}));
  const longest = 256;
  const carry = new Uint8Array(longest);
  let tick = 0, carried = 0;
  const digit = (c) => c >= 48 && c <= 57;
  const starts = (b, at, text) => {
    for (let i = 0; i < text.length; i++) if (b[at + i] !== text[i]) return false;
    return true;
  };
  function line(b, from, to) {
    if (!starts(b, from, delta)) return;   // an error line
    let i = from + delta.length, number = 0;
    while (digit(b[i])) number = number * 10 + b[i++] - 48;
    tick += number;
    i += gap;
    const row = rows.find((r) => starts(b, i, r.first));
    if (!row) return;
    let note = 0, channel = 0, k = i + row.first.length, end = to;
    while (digit(b[k])) note = note * 10 + b[k++] - 48;
    while (end > k && digit(b[end - 1])) end--;
    for (let c = end; c < to; c++) channel = channel * 10 + b[c] - 48;
    if (row.on) notes.on(tick, channel, note);
    else notes.off(tick, channel, note);
  }
  return {
    get tick() { return tick; },
    feed(chunk) {
      let start = 0;
      if (carried) {
        const end = chunk.indexOf(10);
        const n = Math.min(end < 0 ? chunk.length : end, longest - carried);
        carry.set(chunk.subarray(0, n), carried);
        carried += n;
        if (end < 0) return;
        line(carry, 0, carried);
        carried = 0;
        start = end + 1;
      }
      for (let end; (end = chunk.indexOf(10, start)) >= 0; start = end + 1) line(chunk, start, end);
      carried = Math.min(chunk.length - start, longest);
      carry.set(chunk.subarray(start, start + carried));
    },
  };
}
