// A song's timeline, as the page plays it: the one rule, read by the sketch
// synthesizer on the page and by the SoundFont's rendering in the sound
// worker alike. From a MIDI file's track it gives the cues of a song played
// from a tick on, in order:
//   - the channels set up as the events before that tick leave them
//     (programs, controls, the wheel), at once, at the start;
//   - the notes still sounding there, from the start;
//   - every channel event from there on, at its tick;
//   - as a game loops it, pass after pass: where the track marks its loop
//     (a "loopStart" marker at tick 0, a "loopEnd" at the end of the first
//     pass, as qmarch-midi marks a song played more than once), the next pass
//     starts at the loop's end, from the first event, the notes sounding
//     there sounding on; the ticks go on counting, pass k's events falling at
//     their ticks plus k times the pass's;
//   - after the passes asked for, a fade, if asked for: the song goes on into
//     the next pass for that many seconds, fading to silence (played from a
//     tick after the fade's start, its cue comes first, at its own tick);
//   - the end, at the end of the last pass or of the fade, or at the track's
//     end, where every note still sounding ends.
// Its clock turns ticks into seconds at a rate that may change as the song
// plays: a change counts from the moment it is made, the ticks before it
// keeping the times they had.
import {readTrack} from "./midi-reader.js";

/**
 * What happens at a tick of the song: a channel event, its status byte and
 * operands; the start of a fade to silence over `fadeSeconds`; or the end of
 * the song.
 * @typedef {{tick: number, status: number, a: number, b: number}
 *   | {tick: number, fadeSeconds: number} | {tick: number, end: true}} Cue
 */

/**
 * @typedef {object} Timeline
 * @property {() => Promise<Cue | null>} next  the next cue; null after the end
 * @property {(tick: number) => number} secondsAt  when a tick sounds, in seconds
 * @property {(seconds: number) => number} tickAt  the tick the song has reached then
 * @property {(atSeconds: number, ticksPerSecond: number) => void} setTicksPerSecond
 *   the rate from then on
 */

/**
 * How a song is played: from `fromTick`, which sounds at `startSeconds` of
 * the clock, at `ticksPerSecond`; `passes` times through (Infinity: until it
 * is stopped), then fading for `fadeSeconds`. A track without loop marks is
 * played once.
 * @typedef {{fromTick: number, ticksPerSecond: number, startSeconds: number, passes?: number,
 *   fadeSeconds?: number}} TimelineStart
 */

const END_OF_TRACK = 0x2f;

/**
 * The timeline of a MIDI file's track.
 * @param {import("./midi-reader.js").Readable} file @param {TimelineStart} start
 * @returns {Timeline}
 */
export function openTimeline(file, {fromTick, ticksPerSecond, startSeconds, passes = 1, fadeSeconds = 0}) {
  let track = readTrack(file);
  let baseSeconds = startSeconds, baseTick = fromTick, lastTick = fromTick, ended = false;
  // The ticks of the passes before this one, how many have ended, and the
  // tick where the fade ends, once it has started.
  let passStartTick = 0, passesEnded = 0, fadeEndTick = Infinity;
  /** @type {Map<number, Cue>} channel * 128 + note: its note on, while it sounds before fromTick */
  const held = new Map();
  /** @type {Cue[]} cues read from the track and not yet given */
  let coming = [];

  /** @param {number} tick @returns {Cue[]} */
  function end(tick) {
    ended = true;
    return [...startNow(), {tick: Math.max(fromTick, tick), end: /** @type {const} */ (true)}];
  }

  // The end of a pass, at its tick: the next pass starts there, unless those
  // asked for, and the fade after them, are over.
  /** @param {number} tick @param {number} passTicks @returns {Cue[]} */
  function passEnded(tick, passTicks) {
    passesEnded++;
    /** @type {Cue[]} */
    const cues = [];
    if (passesEnded === passes && fadeSeconds > 0) {
      fadeEndTick = timeline.tickAt(timeline.secondsAt(tick) + fadeSeconds);
      cues.push({tick, fadeSeconds});
    } else if (passesEnded >= passes && fadeEndTick === Infinity) {
      return end(tick);
    }
    track = readTrack(file);
    passStartTick += passTicks;
    return cues;
  }

  // The cues of the next event of the track, if any: before fromTick, a set
  // up or nothing (a note is held until the start); from there on, its own.
  /** @returns {Promise<Cue[]>} */
  async function cuesOfNextEvent() {
    const event = await track.next();
    if (!event || (event.status === 0xff && event.a === END_OF_TRACK))
      return end(Math.min(fadeEndTick, event ? passStartTick + event.tick : lastTick));
    const {status, a, b} = event, tick = passStartTick + event.tick;
    if (tick >= fadeEndTick) return end(fadeEndTick);
    if (event.text === "loopEnd") return [...(tick >= fromTick ? startNow() : []), ...passEnded(tick, event.tick)];
    if (tick >= fromTick) {
      lastTick = tick;
      const cues = startNow();
      if (status !== 0xff) cues.push({tick, status, a, b});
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

  /** @type {Timeline} */
  const timeline = {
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
  return timeline;
}
