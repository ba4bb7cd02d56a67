"use strict";
// Standard MIDI Files of one track. The lister writes a song's events as a
// track's body (MidiTrack); the page puts the header before it at the chosen
// rate (MidiFile), and reads the body back to play it (TrackReader).

// The events of a listing, from the line reader, as the body of a track: each
// with its delta time and its own status byte, an FC line as a marker, and
// the end of the track. An event with a value of 128 or more cannot be
// written in a MIDI file: it is left out and counted, and its time passes on
// to the next. Gathered into blocks, which become the parts of a Blob.
function MidiTrack() {
  const BLOCK = 1 << 20, LONGEST = 0x0fffffff;   // the largest delta time
  const marker = Uint8Array.from(TEXTS.EndSequence[0], (c) => c.charCodeAt(0));
  const parts = [], block = new Uint8Array(BLOCK);
  let filled = 0, written = 0, left = 0;
  const flush = () => {
    parts.push(new Blob([block.subarray(0, filled)]));
    filled = 0;
  };
  const put = (byte) => { block[filled++] = byte; };
  const number = (n) => {
    for (let shift = 21; shift > 0; shift -= 7) if (n >= 1 << shift) put(0x80 | (n >> shift) & 0x7f);
    put(n & 0x7f);
  };
  // Starts an event at `tick`. A gap longer than a delta time can say, left
  // by events left out, is bridged by empty text events.
  const at = (tick) => {
    for (;; written += LONGEST) {
      if (filled > BLOCK - 64) flush();
      if (tick - written <= LONGEST) break;
      number(LONGEST);
      put(0xff), put(0x01), put(0x00);
    }
    number(tick - written);
    written = tick;
  };
  return {
    event(tick, status, channel, a, b) {
      if (status === 0xfc) {
        at(tick);
        put(0xff), put(0x06), put(marker.length);
        for (const c of marker) put(c);
        return;
      }
      // The pitch wheel's value is split back into its two 7-bit bytes.
      const wheel = status === 0xe0, first = wheel ? a & 0x7f : a, second = wheel ? a >> 7 : b;
      const one = status === 0xc0 || status === 0xd0;
      if (first > 0x7f || (!one && second > 0x7f)) {
        left++;
        return;
      }
      at(tick);
      put(status | channel), put(first);
      if (!one) put(second);
    },
    // The end of the track at `tick`, the listing's last: the track's body,
    // and how many events were left out.
    end(tick) {
      at(tick);
      put(0xff), put(0x2f), put(0x00);
      flush();
      return {track: new Blob(parts), left};
    },
  };
}

// A whole file: format 0, one track, with a division and tempo that make a
// tick of the track last 1/rate of a second. Half a second a quarter note is
// what a file without a tempo is played at, kept wherever the rate is even.
function MidiFile(track, rate) {
  const [division, tempo] = rate % 2 ? [rate, 1000000] : [rate / 2, 500000];
  const length = track.size + 7;
  if (length > 0xffffffff)
    throw new RangeError("The song is too long for a MIDI file, whose track holds at most 4 GiB.");
  const head = new DataView(new ArrayBuffer(29));
  head.setUint32(0, 0x4d546864);   // "MThd"
  head.setUint32(4, 6);
  head.setUint16(8, 0);
  head.setUint16(10, 1);
  head.setUint16(12, division);
  head.setUint32(14, 0x4d54726b);   // "MTrk"
  head.setUint32(18, length);
  head.setUint32(22, 0x00ff5103);   // at delta 0, the tempo: microseconds a quarter note
  head.setUint16(26, tempo >> 8);
  head.setUint8(28, tempo & 0xff);
  return new Blob([head, track], {type: "audio/midi"});
}

// The events of a track's body, read a slice at a time: each as {tick,
// status, a, b}, a meta event as status 0xff with its type as a; null after
// the end.
function TrackReader(track) {
  const SLICE = 1 << 16, WHOLE = 32;   // no event of a track made here is longer
  let bytes = new Uint8Array(0), at = 0, read = 0, tick = 0;
  return {
    async next() {
      if (bytes.length - at < WHOLE && read < track.size) {
        const more = new Uint8Array(await track.slice(read, read + SLICE).arrayBuffer());
        const joined = new Uint8Array(bytes.length - at + more.length);
        joined.set(bytes.subarray(at));
        joined.set(more, bytes.length - at);
        bytes = joined;
        at = 0;
        read += more.length;
      }
      if (at >= bytes.length) return null;
      let delta = 0, c;
      do delta = delta * 128 + ((c = bytes[at++]) & 0x7f); while (c & 0x80);
      tick += delta;
      const status = bytes[at++];
      if (status === 0xff) {   // a meta event: its type, then a length of less than 128
        const type = bytes[at++], length = bytes[at++];
        at += length;
        return {tick, status, a: type, b: 0};
      }
      const one = status >> 4 === 0xc || status >> 4 === 0xd;
      const a = bytes[at++], b = one ? 0 : bytes[at++];
      return {tick, status, a, b};
    },
  };
}
