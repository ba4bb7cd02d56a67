// Renders a song's MIDI file through a SoundFont, a block at a time, with
// spessasynth_core: its timeline, as the page's sketch plays it, each cue
// handed to the synthesizer at its frame.
import {SoundBankLoader, SpessaSynthProcessor} from "spessasynth_core";
import {openTimeline} from "../shared/timeline.js";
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
 * Renders a MIDI file's track as its timeline gives it, from `fromTick` at
 * `ticksPerSecond`.
 * @param {Bank} bank @param {import("../shared/midi-reader.js").Readable} file
 * @param {{ticksPerSecond: number, fromTick: number}} start
 * @returns {Rendering}
 */
export function openRendering(bank, file, {ticksPerSecond, fromTick}) {
  const synth = new SpessaSynthProcessor(SAMPLE_RATE, {maxBufferSize: CALL_MAX_FRAMES, effectsEnabled: false});
  synth.soundBankManager.addSoundBank(bank, "chosen");
  const timeline = openTimeline(file, {fromTick, ticksPerSecond, startSeconds: 0});
  const scratch = new Float32Array(BLOCK_MAX_FRAMES);
  let frame = 0, endFrame = Infinity, over = false, nextTicksPerSecond = ticksPerSecond;
  /** @type {import("../shared/timeline.js").Cue | null} */
  let waiting = null;
  /** @param {number} tick */
  const frameAt = (tick) => Math.round(timeline.secondsAt(tick) * SAMPLE_RATE);
  /** @param {number} status @param {number} a @param {number} b */
  const message = (status, a, b) => (status >> 4 === 0xc || status >> 4 === 0xd ? [status, a] : [status, a, b]);

  // Hands the synthesizer everything due by `at`, and says when the next cue
  // is due; at the song's end, ends every note.
  /** @param {number} at */
  async function cuesUntil(at) {
    for (;;) {
      waiting ??= await timeline.next();
      if (!waiting || "end" in waiting) {
        endFrame = Math.max(frame, waiting ? frameAt(waiting.tick) : frame);
        if (endFrame > at) return endFrame;
        for (const channel of synth.midiChannels) channel.stopAllNotes(false);
        over = true;
        return Infinity;
      }
      const due = frameAt(waiting.tick);
      if (due > at) return due;
      synth.processMessage(message(waiting.status, waiting.a, waiting.b));
      waiting = null;
    }
  }

  return {
    async render(outputs, frames) {
      if (nextTicksPerSecond !== ticksPerSecond) {
        timeline.setTicksPerSecond(frame / SAMPLE_RATE, nextTicksPerSecond);
        ticksPerSecond = nextTicksPerSecond;
      }
      const startTick = timeline.tickAt(frame / SAMPLE_RATE);
      for (const pair of outputs) for (const samples of pair) samples.fill(0);
      let at = 0;
      while (at < frames) {
        let next = over ? Infinity : await cuesUntil(frame + at);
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
