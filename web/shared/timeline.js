// A song's timeline, as the page plays it: the one rule, read by the sketch
// synthesizer on the page and by the SoundFont's rendering in the sound
// worker alike. From a MIDI file's track it gives the cues of a song played
// from a tick on, in order:
//   - the channels set up as the events before that tick leave them
//     (programs, controls, the wheel), at once, at the start;
//   - the notes still sounding there, from the start;
//   - every channel event from there on, at its tick;
//   - the end, at the tick of the track's end, where every note still
//     sounding ends.
// Its clock turns ticks into seconds at a rate that may change as the song
// plays: a change counts from the moment it is made, the ticks before it
// keeping the times they had.
import {readTrack} from "./midi-reader.js";

/**
 * What happens at a tick of the song: a channel event, its status byte and
 * operands; or the end of the song.
 * @typedef {{tick: number, status: number, a: number, b: number} | {tick: number, end: true}} Cue
 */

/**
 * @typedef {object} Timeline
 * @property {() => Promise<Cue | null>} next  the next cue; null after the end
 * @property {(tick: number) => number} secondsAt  when a tick sounds, in seconds
 * @property {(seconds: number) => number} tickAt  the tick the song has reached then
 * @property {(atSeconds: number, ticksPerSecond: number) => void} setTicksPerSecond
 *   the rate from then on
 */

const END_OF_TRACK = 0x2f;

/**
 * The timeline of a MIDI file's track played from `fromTick`, which sounds
 * at `startSeconds` of the clock, at `ticksPerSecond`.
 * @param {import("./midi-reader.js").Readable} file
 * @param {{fromTick: number, ticksPerSecond: number, startSeconds: number}} start
 * @returns {Timeline}
 */
export function openTimeline(file, {fromTick, ticksPerSecond, startSeconds}) {
  const track = readTrack(file);
  let baseSeconds = startSeconds, baseTick = fromTick, lastTick = fromTick, ended = false;
  /** @type {Map<number, Cue>} channel * 128 + note: its note on, while it sounds before fromTick */
  const held = new Map();
  /** @type {Cue[]} cues read from the track and not yet given */
  let coming = [];

  // The cues of the next event of the track, if any: before fromTick, a set
  // up or nothing (a note is held until the start); from there on, its own.
  /** @returns {Promise<Cue[]>} */
  async function cuesOfNextEvent() {
    const event = await track.next();
    if (!event || (event.status === 0xff && event.a === END_OF_TRACK)) {
      ended = true;
      const end = {tick: Math.max(fromTick, event ? event.tick : lastTick), end: /** @type {const} */ (true)};
      return [...startNow(), end];
    }
    const {status, a, b} = event;
    if (event.tick >= fromTick) {
      lastTick = event.tick;
      const cues = startNow();
      if (status !== 0xff) cues.push({tick: event.tick, status, a, b});
      return cues;
    }
    const type = status & 0xf0, key = (status & 0x0f) * 128 + a;
    if (type === 0x90 && b > 0) held.set(key, {tick: fromTick, status, a, b});
    else if (type === 0x80 || type === 0x90) held.delete(key);
    else if (status !== 0xff) return [{tick: fromTick, status, a, b}];
    return [];
  }

  // The notes held into the start, once, as the first event from it comes.
  function startNow() {
    const cues = [...held.values()];
    held.clear();
    return cues;
  }

  return {
    async next() {
      while (coming.length === 0 && !ended) coming = await cuesOfNextEvent();
      return coming.shift() ?? null;
    },
    secondsAt: (tick) => baseSeconds + (tick - baseTick) / ticksPerSecond,
    tickAt: (seconds) => baseTick + (seconds - baseSeconds) * ticksPerSecond,
    setTicksPerSecond(atSeconds, newTicksPerSecond) {
      if (atSeconds > baseSeconds) {
        baseTick += (atSeconds - baseSeconds) * ticksPerSecond;
        baseSeconds = atSeconds;
      }
      ticksPerSecond = newTicksPerSecond;
    },
  };
}
