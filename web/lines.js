"use strict";
// Reads the listing's lines as they come, in chunks that may end anywhere, and
// hands each event to event(tick, status, channel, a, b): the tick it falls
// on, its command (0x80 to 0xE0, or 0xFC), its channel and its values. A line
// is the delta time's text, its number, the gap, then the command's row: its
// texts, each followed by a number, the channel last. The texts are the
// program's own (TEXTS, taken from its source when the page is built), and so
// is the command, from the label that starts each row ("8x:", "FC:"); so
// this reads what the program writes. A note on with velocity 0 is listed
// apart and comes as 0x90 with b 0; the pitch wheel's value comes whole as
// a. An error line, which the program writes last, is not an event.
function LineReader(event) {
  const ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  const delta = ascii(TEXTS.DeltaTime[0]), gap = TEXTS.Gap[0].length;
  const rows = ["NoteOff", "NoteOn", "NoteStop", "KeyPressure", "Control", "Program", "ChannelPressure",
                "PitchWheel", "EndSequence"]
      .map((name) => ({texts: TEXTS[name].map(ascii),
                       status: parseInt(TEXTS[name][0].slice(0, 2).replace("x", "0"), 16)}));
  const longest = 256;
  const carry = new Uint8Array(longest), numbers = [0, 0, 0];
  let tick = 0, carried = 0;
  const digit = (c) => c >= 48 && c <= 57;
  const starts = (b, at, text) => {
    for (let i = 0; i < text.length; i++) if (b[at + i] !== text[i]) return false;
    return true;
  };
  // How many numbers a row that matches the line from `at` to `to` has, or
  // -1. (The carried line's buffer holds older bytes past `to`.)
  function match(row, b, at, to) {
    let count = 0;
    for (const text of row.texts) {
      if (!starts(b, at, text)) return -1;
      at += text.length;
      if (at >= to || !digit(b[at])) continue;
      let number = 0;
      while (at < to && digit(b[at])) number = number * 10 + b[at++] - 48;
      numbers[count++] = number;
    }
    return at === to ? count : -1;
  }
  function line(b, from, to) {
    if (!starts(b, from, delta)) return;   // an error line
    let i = from + delta.length, number = 0;
    while (i < to && digit(b[i])) number = number * 10 + b[i++] - 48;
    tick += number;
    i += gap;
    for (const row of rows) {
      if (row.texts[0][0] !== b[i]) continue;
      const count = match(row, b, i, to);
      if (count < 0) continue;
      const channel = count > 0 ? numbers[count - 1] : 0;
      event(tick, row.status, channel, count > 1 ? numbers[0] : 0, count > 2 ? numbers[1] : 0);
      return;
    }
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
