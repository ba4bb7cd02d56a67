// Renders a song's MIDI file through a SoundFont, a block at a time, with
// spessasynth_core. The events are read from the file as the page reads it to
// play its sketch, and handed to the synthesizer at their frame: a song's
// time is its ticks at the rate of the moment, which may change as it plays.
import {SoundBankLoader, SpessaSynthProcessor} from "spessasynth_core";
import {readTrack} from "../shared/midi-reader.js";
import {BLOCK_MAX_FRAMES, SAMPLE_RATE, TAIL_MAX_SECONDS} from "../shared/wav.js";

// The synthesizer moves its envelopes and controls on once a call, as an
// audio worklet calls it: so a call renders no more than a worklet's.
const CALL_MAX_FRAMES = 128;
// After the track's end, its last notes' release goes on until nothing
// sounds, checked after each call.

/**
 * A SoundFont's instruments, read from its bytes; a file that is not one, or
 * is damaged, throws, saying why.
 * @param {ArrayBuffer} bytes
 */
export function loadBank(bytes) {
  const bank = SoundBankLoader.fromArrayBuffer(bytes);
  if (bank.presets.length === 0) throw new Error("it holds no instrument");
  return bank;
}

/** @typedef {ReturnType<typeof loadBank>} Bank */

/**
 * A block rendered: from which tick, at what rate, how many frames, and
 * whether the song, its release with it, has ended.
 * @typedef {{startTick: number, ticksPerSecond: number, frames: number, ended: boolean}} Rendered
 */

/**
 * A song being rendered.
 * @typedef {object} Rendering
 * @property {(outputs: Float32Array[][], frames: number) => Promise<Rendered>} render
 *   renders up to `frames` more frames into the stereo pairs of `outputs`,
 *   which it clears first: one pair for the whole song, or one for each
 *   channel by its number
 * @property {(ticksPerSecond: number) => void} setTicksPerSecond
 *   the rate from the next block on, even if asked while one is rendered
 */

/**
 * Renders a MIDI file's track from `fromTick` at `ticksPerSecond`. The events
 * before `fromTick` set the channels up (programs, controls, the wheel), and
 * its notes still held there sound from the start.
 * @param {Bank} bank @param {import("../shared/midi-reader.js").Readable} file @param {number} ticksPerSecond
 * @param {number} fromTick
 * @returns {Rendering}
 */
export function openRendering(bank, file, ticksPerSecond, fromTick) {
  const synth = new SpessaSynthProcessor(SAMPLE_RATE, {maxBufferSize: CALL_MAX_FRAMES, effectsEnabled: false});
  synth.soundBankManager.addSoundBank(bank, "chosen");
  const reader = readTrack(file), scratch = new Float32Array(BLOCK_MAX_FRAMES);
  let frame = 0, baseFrame = 0, baseTick = fromTick, endFrame = Infinity, started = false, over = false;
  let nextTicksPerSecond = ticksPerSecond;
  /** @type {Map<number, number[]>} */
  const held = new Map();   // before fromTick: channel * 128 + note, its note on
  /** @type {import("../shared/midi-reader.js").TrackEvent | null} */
  let waiting = null;
  /** @param {number} tick */
  const frameAt = (tick) => Math.round(baseFrame + (tick - baseTick) / ticksPerSecond * SAMPLE_RATE);
  /** @param {number} status @param {number} a @param {number} b */
  const message = (status, a, b) => (status >> 4 === 0xc || status >> 4 === 0xd ? [status, a] : [status, a, b]);

  // Hands the synthesizer every event due by `at`, and says when the next
  // one is due; at the track's end, ends every note.
  /** @param {number} at */
  async function eventsUntil(at) {
    for (;;) {
      waiting ??= await reader.next();
      const ev = waiting;
      if (ev && ev.tick >= fromTick && !started) {
        started = true;
        for (const on of held.values()) synth.processMessage(on);
      }
      if (!ev || (ev.status === 0xff && ev.a === 0x2f)) {
        endFrame = Math.max(frame, ev ? frameAt(ev.tick) : frame);
        if (endFrame > at) return endFrame;
        for (const channel of synth.midiChannels) channel.stopAllNotes(false);
        over = true;
        return Infinity;
      }
      if (ev.tick >= fromTick && frameAt(ev.tick) > at) return frameAt(ev.tick);
      waiting = null;
      if (ev.status === 0xff) continue;
      const on = message(ev.status, ev.a, ev.b), type = ev.status & 0xf0, key = (ev.status & 0x0f) * 128 + ev.a;
      if (ev.tick >= fromTick) synth.processMessage(on);
      else if (type === 0x90 && ev.b > 0) held.set(key, on);
      else if (type === 0x80 || type === 0x90) held.delete(key);
      else synth.processMessage(on);
    }
  }

  return {
    async render(outputs, frames) {
      if (nextTicksPerSecond !== ticksPerSecond) {
        baseTick += (frame - baseFrame) / SAMPLE_RATE * ticksPerSecond;
        baseFrame = frame;
        ticksPerSecond = nextTicksPerSecond;
      }
      const startTick = baseTick + (frame - baseFrame) / SAMPLE_RATE * ticksPerSecond;
      for (const pair of outputs) for (const samples of pair) samples.fill(0);
      let at = 0;
      while (at < frames) {
        let next = over ? Infinity : await eventsUntil(frame + at);
        if (over) {
          if (synth.voiceCount === 0 || frame + at >= endFrame + TAIL_MAX_SECONDS * SAMPLE_RATE) {
            frame += at;
            return {startTick, ticksPerSecond, frames: at, ended: true};
          }
          next = Infinity;
        }
        const count = Math.min(frames - at, CALL_MAX_FRAMES, Math.max(1, next - frame - at));
        synth.processSplit(outputs, scratch, scratch, at, count);
        at += count;
      }
      frame += at;
      return {startTick, ticksPerSecond, frames: at, ended: false};
    },
    setTicksPerSecond(newTicksPerSecond) {
      nextTicksPerSecond = newTicksPerSecond;
    },
  };
}
