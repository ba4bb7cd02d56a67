// Save as WAV: a song as sound, 44.1 kHz, 16-bit, stereo, from its first
// tick to its last and the release of its last notes, at the rate of the
// moment, of the channels heard, through the SoundFont chosen or the sketch.
// The sound worker renders it with a SoundFont; the sketch needs an audio
// context, which a worker has not, and is rendered here a slice at a time.
// Either way the sound goes into the file's Blob in parts as it comes.
import {count, element, isBusy, say, setBusy, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {createScore} from "./synth.js";
import {BLOCK_MAX_FRAMES, SAMPLE_RATE, TAIL_MAX_SECONDS, pcm16, wavFits, wavHeader} from "../shared/wav.js";

/** @typedef {import("./result.js").Result} Result */
/**
 * What Save as WAV needs of the page: the rate and the SoundFont chosen.
 * @typedef {{rate: import("./rate.js").Rate, soundFonts: import("./soundfont.js").SoundFontChoice}} WavWork
 */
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
  const whole = Math.round(seconds), hours = Math.floor(whole / 3600), minutes = Math.floor(whole / 60) % 60;
  return `${hours} h ${minutes} min ${whole % 60} s`;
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
      const score = createScore(ctx, file, {ticksPerSecond, startSeconds: 0,
                                                 fromTick: (startSeconds - lead) * ticksPerSecond});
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
  const song = await sound.open(file, {ticksPerSecond, fromTick: 0, channels: null});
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
 * Why a song may not be saved as WAV at a rate, if it may not: no channel is
 * heard, or the file could not hold it.
 * @param {Result} result @param {number} lengthTicks @param {number} ticksPerSecond
 * @returns {string | null}
 */
function refusal(result, lengthTicks, ticksPerSecond) {
  const seconds = lengthTicks / ticksPerSecond;
  if (result.heardChannels() === 0) return "No channel is heard: choose one or more to save the song as WAV.";
  if (wavFits(Math.ceil((seconds + TAIL_MAX_SECONDS) * SAMPLE_RATE))) return null;
  return `${result.name} lasts ${duration(seconds)} at ${count(ticksPerSecond, "tick")} a second: ` +
         "more than a WAV file can hold (4 GiB, about 6 h 45 min). A higher rate makes it shorter.";
}

/**
 * A WAV file of a source's parts, gathered into a Blob as they come, the bar
 * showing how far it is; ended, with Dropped, once `over`.
 * @param {WavSource} source @param {HTMLProgressElement} bar @param {() => boolean} over
 * @returns {Promise<Blob>}
 */
async function gatherWav(source, bar, over) {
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
  return new Blob([wavHeader(frames), ...parts], {type: "audio/wav"});
}

/**
 * A result's "Save as WAV": refused at once where the file could not hold the
 * song; else rendered with a progress bar and Cancel beside it, then saved
 * as a link that is clicked at once and may be clicked again. A saved file
 * that is no longer what the page would make (the rate, the channels heard
 * or the SoundFont changed) gives way to the button again.
 * @param {Result} result
 * @param {{lengthTicks: number, midiFiles: import("./saving.js").MidiFiles}} song
 * @param {WavWork} work
 * @returns {HTMLElement}
 */
export function createWavButton(result, {lengthTicks, midiFiles}, work) {
  /** @type {HTMLElement} the button, or the link to the file saved */
  let shown = button();

  function button() {
    const made = element("button", {type: "button", className: "wav"}, "Save as WAV");
    made.addEventListener("click", () => save(made));
    return made;
  }

  function forget() {
    if (!(shown instanceof HTMLAnchorElement)) return;
    URL.revokeObjectURL(shown.href);
    const again = button();
    shown.replaceWith(again);
    shown = again;
  }

  /** @param {HTMLButtonElement} clicked */
  async function save(clicked) {
    if (isBusy(clicked)) return;
    const ticksPerSecond = work.rate.ticksPerSecond(), chosen = work.soundFonts.current();
    const refused = refusal(result, lengthTicks, ticksPerSecond);
    if (refused) return result.showTrouble(refused);
    setBusy(clicked, "Making the WAV file…");
    const bar = element("progress", {max: lengthTicks || 1, value: 0,
                                     ariaLabel: `Making the WAV file of ${result.name}`});
    const cancel = element("button", {type: "button", className: "cancel"}, "Cancel");
    const cancelled = new AbortController();
    cancel.addEventListener("click", () => cancelled.abort());
    clicked.after(" ", bar, " ", cancel);
    say(`Making the WAV file of ${result.name} with ${chosen ? chosen.name : "the sketch"}…`);
    /** @type {WavSource | null} */
    let source = null;
    try {
      const file = await midiFiles.fileAt(ticksPerSecond, result.heardChannels());
      source = chosen ? await soundSource(chosen.sound, file, ticksPerSecond) : sketchSource(file, ticksPerSecond);
      const wav = await gatherWav(source, bar, () => cancelled.signal.aborted || result.signal.aborted);
      const link = element("a", {className: "wav", download: result.name + ".wav", href: URL.createObjectURL(wav)},
                           "Save as WAV");
      const focused = document.activeElement === clicked || document.activeElement === cancel;
      clicked.replaceWith(link);
      shown = link;
      if (focused) link.focus();
      say(`The WAV file of ${result.name} is saved as ${link.download}.`);
      link.click();
    } catch (e) {
      setBusy(clicked, null);
      if (document.activeElement === cancel) clicked.focus();
      if (cancelled.signal.aborted) say(`The WAV file of ${result.name} was cancelled.`);
      else if (!(e instanceof Dropped)) result.showTrouble(`Could not make the WAV file of ${result.name}: ${words(e)}`);
    } finally {
      source?.close();
      bar.remove();
      cancel.remove();
    }
  }

  work.rate.listen(forget, result.signal);
  work.soundFonts.listen(forget, result.signal);
  result.onChannels(forget);
  return shown;
}
