// Save as WAV: a song as sound, 44.1 kHz, 16-bit, stereo, from its first
// tick to its last and the release of its last notes, at the rate of the
// moment, of the channels heard, through the SoundFont chosen or the sketch.
// The sound worker renders it with a SoundFont; the sketch needs an audio
// context, which a worker has not, and is rendered here a slice at a time.
// Either way the sound goes into the file's Blob in parts as it comes.
import {count, element, isBusy, say, setBusy, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {midiAt} from "./saving.js";
import {createScore} from "./synth.js";
import {keptChannels, showTrouble} from "./view.js";
import {BLOCK_MAX_FRAMES, SAMPLE_RATE, TAIL_MAX_SECONDS, pcm16, wavFits, wavHeader} from "../shared/wav.js";

/** @typedef {import("./view.js").View} View */
/** @typedef {import("./playback.js").PlayerWork} RecordingWork */
/**
 * Where a WAV file's sound comes from, a part at a time.
 * @typedef {object} WavSource
 * @property {() => Promise<{wav: ArrayBuffer, frames: number, startTick: number, ended: boolean}>} next
 * @property {() => void} close
 */

// The sketch's slices: each renders from a little before its start, so that
// the notes sounding into it have settled, and a little past its end, where
// it fades into the next, so that a note held across the two does not click.
const SLICE_SECONDS = 20;
const LEAD_SECONDS = 3;
const FADE_FRAMES = SAMPLE_RATE / 100;
// The sketch's notes end within this after they are let go.
const SKETCH_TAIL_SECONDS = 0.5;

/** @param {number} seconds */
const duration = (seconds) => {
  const whole = Math.round(seconds), h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60;
  return `${h} h ${m} min ${whole % 60} s`;
};

/**
 * The sketch's WAV frames of a MIDI file, a slice at a time.
 * @param {Blob} file @param {number} ticksPerSecond @returns {WavSource}
 */
function sketchSource(file, ticksPerSecond) {
  let slice = 0;
  /** @type {Float32Array[]} */
  let carried = [];
  return {
    async next() {
      const startSeconds = slice++ * SLICE_SECONDS, lead = Math.min(LEAD_SECONDS, startSeconds);
      const leadFrames = lead * SAMPLE_RATE, sliceFrames = SLICE_SECONDS * SAMPLE_RATE;
      const ctx = new OfflineAudioContext(2, leadFrames + sliceFrames + FADE_FRAMES, SAMPLE_RATE);
      const score = createScore(ctx, file, ticksPerSecond, 0, (startSeconds - lead) * ticksPerSecond);
      await score.scheduleUntil(ctx.length / SAMPLE_RATE);
      const rendered = await ctx.startRendering();
      const endFrame = Math.round((score.endSeconds + SKETCH_TAIL_SECONDS) * SAMPLE_RATE) - leadFrames;
      const ended = endFrame <= sliceFrames, frames = ended ? Math.max(0, endFrame) : sliceFrames;
      const [left, right] = [0, 1].map((channel, i) => {
        const samples = rendered.getChannelData(channel).subarray(leadFrames);
        for (let f = 0; f < FADE_FRAMES && carried.length > 0; f++)
          samples[f] = samples[f] * f / FADE_FRAMES + carried[i][f] * (1 - f / FADE_FRAMES);
        return samples;
      });
      carried = [left, right].map((samples) => samples.slice(sliceFrames, sliceFrames + FADE_FRAMES));
      return {wav: pcm16(left, right, frames), frames, startTick: startSeconds * ticksPerSecond, ended};
    },
    close() {},
  };
}

/**
 * The SoundFont's WAV frames of a MIDI file, from the sound worker, which
 * renders the next block while the page takes one.
 * @param {import("./sound.js").Sound} sound @param {Blob} file @param {number} ticksPerSecond
 * @returns {Promise<WavSource>}
 */
async function soundSource(sound, file, ticksPerSecond) {
  const song = await sound.open(file, ticksPerSecond, 0, null);
  let coming = song.more(BLOCK_MAX_FRAMES);
  return {
    async next() {
      const block = await coming;
      if (!block.ended) coming = song.more(BLOCK_MAX_FRAMES);
      if (!block.wav) throw new Error("the sound worker gave no WAV frames");
      return {wav: block.wav, frames: block.frames, startTick: block.startTick, ended: block.ended};
    },
    close() {
      coming.catch(() => {});   // a block asked for ahead, no longer wanted
      song.close();
    },
  };
}

/**
 * The button "Save as WAV".
 * @param {View} view @param {RecordingWork} work
 */
export function wavButton(view, work) {
  const button = element("button", {type: "button", className: "wav"}, "Save as WAV");
  button.addEventListener("click", () => saveWav(view, button, work));
  return button;
}

/**
 * A saved WAV file no longer what the page would make (the rate, the
 * channels or the SoundFont changed): its link gives way to the button.
 * @param {View} view @param {RecordingWork} work
 */
export function forgetWav(view, work) {
  if (!(view.wav instanceof HTMLAnchorElement)) return;
  URL.revokeObjectURL(view.wav.href);
  const button = wavButton(view, work);
  view.wav.replaceWith(button);
  view.wav = button;
}

/**
 * Save as WAV: refused at once where the file could not hold the song; else
 * rendered with a progress bar and Cancel beside it, then saved as a link
 * that is clicked at once and may be clicked again.
 * @param {View} view @param {HTMLButtonElement} button @param {RecordingWork} work
 */
async function saveWav(view, button, work) {
  if (isBusy(button)) return;
  const ticksPerSecond = work.ticksPerSecond(), chosen = work.soundFont(), seconds = view.lengthTicks / ticksPerSecond;
  if (view.heardChannels === 0) return showTrouble(view, "No channel is heard: choose one or more to save the song as WAV.");
  if (!wavFits(Math.ceil((seconds + TAIL_MAX_SECONDS) * SAMPLE_RATE))) {
    return showTrouble(view, `${view.name} lasts ${duration(seconds)} at ${count(ticksPerSecond, "tick")} a second: ` +
                             "more than a WAV file can hold (4 GiB, about 6 h 45 min). " +
                             "A higher rate makes it shorter.");
  }
  setBusy(button, "Making the WAV file…");
  const bar = element("progress", {max: view.lengthTicks || 1, value: 0, ariaLabel: `Making the WAV file of ${view.name}`});
  const cancel = element("button", {type: "button", className: "cancel"}, "Cancel");
  const cancelled = new AbortController();
  cancel.addEventListener("click", () => cancelled.abort());
  button.after(" ", bar, " ", cancel);
  say(`Making the WAV file of ${view.name} with ${chosen ? chosen.name : "the sketch"}…`);
  const over = () => cancelled.signal.aborted || view.jobs.signal.aborted;
  /** @type {WavSource | null} */
  let source = null;
  try {
    const file = await midiAt(view, ticksPerSecond, keptChannels(view), work);
    source = chosen ? await soundSource(chosen.sound, file, ticksPerSecond) : sketchSource(file, ticksPerSecond);
    /** @type {Blob[]} */
    const parts = [];
    let frames = 0;
    for (;;) {
      if (over()) throw new Dropped();
      const part = await source.next();
      parts.push(new Blob([part.wav]));
      frames += part.frames;
      bar.value = part.startTick;
      if (part.ended) break;
    }
    if (over()) throw new Dropped();
    const wav = new Blob([wavHeader(frames), ...parts], {type: "audio/wav"});
    const link = element("a", {className: "wav", download: view.name + ".wav", href: URL.createObjectURL(wav)},
                         "Save as WAV");
    const focused = document.activeElement === button || document.activeElement === cancel;
    button.replaceWith(link);
    view.wav = link;
    if (focused) link.focus();
    say(`The WAV file of ${view.name} is saved as ${link.download}.`);
    link.click();
  } catch (e) {
    setBusy(button, null);
    if (document.activeElement === cancel) button.focus();
    if (cancelled.signal.aborted) say(`The WAV file of ${view.name} was cancelled.`);
    else if (!(e instanceof Dropped)) showTrouble(view, `Could not make the WAV file of ${view.name}: ${words(e)}`);
  } finally {
    source?.close();
    bar.remove();
    cancel.remove();
  }
}
