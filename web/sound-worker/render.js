// Renders a song's MIDI file through a SoundFont, a block at a time, with
// spessasynth_core: its timeline, as the page's sketch plays it, each cue
// handed to the synthesizer at its frame; dry, or with the synthesizer's own
// reverb and chorus, as a stereo pair of their own; faded out where the
// timeline fades.
import {SoundBankLoader, SpessaSynthProcessor} from "spessasynth_core";
import {openTimeline} from "../shared/timeline.js";
import {BLOCK_MAX_FRAMES, SAMPLE_RATE, TAIL_MAX_SECONDS} from "../shared/wav.js";

// The synthesizer moves its envelopes and controls on once a call, as an
// audio worklet calls it: so a call renders no more than a worklet's.
const CALL_MAX_FRAMES = 128;
// After the track's end, its last notes' release goes on until nothing
// sounds, checked after each call; with effects, until their echoes have
// been below this for a tenth of a second too (-80 dB).
const QUIET_PEAK = 1e-4;
const QUIET_FRAMES = SAMPLE_RATE / 10;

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
 * @property {(outputs: Float32Array[][], frames: number, effects?: Float32Array[]) => Promise<Rendered>} render
 *   renders up to `frames` more frames into the stereo pairs of `outputs`,
 *   which it clears first: one pair for the whole song, or one for each
 *   channel by its number; the reverb and chorus, if on, into the pair
 *   `effects`, or else into the first of `outputs`
 * @property {(ticksPerSecond: number) => void} setTicksPerSecond
 *   the rate from the next block on, even if asked while one is rendered
 * @property {(heardChannels: number) => void} setHeard
 *   from the next block on, only the channels of the mask feed the effects
 */

/**
 * How a song is rendered: its timeline's start, and the synthesizer's reverb
 * and chorus on or off.
 * @typedef {import("../shared/timeline.js").TimelineStart & {effects: boolean}} RenderingStart
 */

/**
 * Renders a MIDI file's track as its timeline gives it.
 * @param {Bank} bank @param {import("../shared/midi-reader.js").Readable} file
 * @param {Omit<RenderingStart, "startSeconds">} start
 * @returns {Rendering}
 */
export function openRendering(bank, file, {effects, ...start}) {
  let {ticksPerSecond} = start;
  const synth = new SpessaSynthProcessor(SAMPLE_RATE, {maxBufferSize: CALL_MAX_FRAMES, effectsEnabled: effects});
  synth.soundBankManager.addSoundBank(bank, "chosen");
  const timeline = openTimeline(file, {...start, startSeconds: 0});
  const scratch = new Float32Array(BLOCK_MAX_FRAMES);
  let frame = 0, endFrame = Infinity, over = false, nextTicksPerSecond = ticksPerSecond, quietFrames = 0;
  // Where a fade starts, and how long it takes, in frames.
  let fadeFrame = Infinity, fadeFrames = 0;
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
      if ("fadeSeconds" in waiting) {
        fadeFrame = due;
        fadeFrames = Math.max(1, Math.round(waiting.fadeSeconds * SAMPLE_RATE));
      } else {
        synth.processMessage(message(waiting.status, waiting.a, waiting.b));
      }
      waiting = null;
    }
  }

  // How long the effects' echoes have been below QUIET_PEAK, by a call's.
  /** @param {Float32Array[]} echoes @param {number} at @param {number} count */
  function hearEchoes(echoes, at, count) {
    let peak = 0;
    for (const samples of echoes) for (let i = at; i < at + count; i++) peak = Math.max(peak, Math.abs(samples[i]));
    quietFrames = peak < QUIET_PEAK ? quietFrames + count : 0;
  }

  // Each sample from the fade's start on, scaled down to nothing at its end.
  /** @param {Float32Array[]} pairs @param {number} frames */
  function fade(pairs, frames) {
    if (frame + frames <= fadeFrame) return;
    for (const samples of pairs)
      for (let i = Math.max(0, fadeFrame - frame); i < frames; i++)
        samples[i] *= Math.max(0, 1 - (frame + i - fadeFrame) / fadeFrames);
  }

  return {
    async render(outputs, frames, effectsPair = outputs[0]) {
      if (nextTicksPerSecond !== ticksPerSecond) {
        timeline.setTicksPerSecond(frame / SAMPLE_RATE, nextTicksPerSecond);
        ticksPerSecond = nextTicksPerSecond;
      }
      const startTick = timeline.tickAt(frame / SAMPLE_RATE);
      for (const pair of [...outputs, effectsPair]) for (const samples of pair) samples.fill(0);
      const [effectsLeft, effectsRight] = effects ? effectsPair : [scratch, scratch];
      let at = 0, ended = false;
      while (at < frames) {
        let next = over ? Infinity : await cuesUntil(frame + at);
        // Once over, the song ends when nothing sounds, not even the
        // effects' echoes; a faded song, at its fade's end.
        if (over) {
          ended = fadeFrame < Infinity || (synth.voiceCount === 0 && (!effects || quietFrames >= QUIET_FRAMES)) ||
                  frame + at >= endFrame + TAIL_MAX_SECONDS * SAMPLE_RATE;
          if (ended) break;
          next = Infinity;
        }
        const count = Math.min(frames - at, CALL_MAX_FRAMES, Math.max(1, next - frame - at));
        synth.processSplit(outputs, effectsLeft, effectsRight, at, count);
        if (over && effects) hearEchoes(effectsPair, at, count);
        at += count;
      }
      fade([...outputs.flat(), ...(effectsPair === outputs[0] ? [] : effectsPair)], at);
      frame += at;
      return {startTick, ticksPerSecond, frames: at, ended};
    },
    setTicksPerSecond(newTicksPerSecond) {
      nextTicksPerSecond = newTicksPerSecond;
    },
    setHeard(heardChannels) {
      synth.midiChannels.forEach((channel, number) => channel.setSystemParameter("gain", heardChannels >> number & 1));
    },
  };
}
