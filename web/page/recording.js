// A song saved as sound, 44.1 kHz, 16-bit, stereo, from its first tick
// through its passes and fade to the release of its last notes, at the rate
// of the moment, of the channels heard, through the SoundFont chosen, with
// its reverb and chorus if they are on, or the sketch: "Save as WAV"; "Save
// as FLAC", the same samples, lossless, encoded by the FLAC worker; "Save
// each channel", a zip of a WAV file of each channel heard, each that
// channel alone, dry, all of one length. The sound worker renders with a
// SoundFont; the sketch needs an audio context, which a worker has not, and
// is rendered here a slice at a time. Either way the sound goes into the
// file's Blob in parts as it comes, or, for a WAV file larger than the page
// holds, to disk.
import {downloadZip} from "client-zip";
import {count, element, isBusy, say, setBusy, shellWord, words} from "./dom.js";
import {createFlacEncoder} from "./flac.js";
import {Dropped} from "./jobs.js";
import {loopsToPlay, midiCommand, tooLarge} from "./saving.js";
import {diskFileOr} from "./to-disk.js";
import {createScore} from "./synth.js";
import {BLOCK_MAX_FRAMES, SAMPLE_RATE, TAIL_MAX_SECONDS, pcm16, wavFits, wavHeader, wavSizeBytes}
  from "../shared/wav.js";

/** @typedef {import("./result.js").Result} Result */
/** @typedef {import("./to-disk.js").DiskFile} DiskFile */
/**
 * What saving sound needs of the page: the rate, the SoundFont chosen, and
 * the options of loops and effects.
 * @typedef {{rate: import("./rate.js").Rate, soundFonts: import("./soundfont.js").SoundFontChoice,
 *   soundOptions: import("./sound-options.js").SoundOptions}} SoundWork
 */
/**
 * Where a file's sound comes from, a part at a time: WAV frames of the whole,
 * or of each channel asked for.
 * @typedef {object} SoundSource
 * @property {() => Promise<{wavs: ArrayBuffer[], frames: number, startTick: number, ended: boolean}>} next
 * @property {() => void} close
 */
/**
 * How a song is rendered: at a rate, its passes and fade, with effects or
 * not; with `channels`, each of them alone.
 * @typedef {{ticksPerSecond: number, passes: number, fadeSeconds: number, effects: boolean,
 *   channels: number[] | null}} Rendering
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
 * The sketch's WAV frames of a MIDI file, of the channels of a mask, a slice
 * at a time.
 * @param {Blob} file @param {Rendering} how @param {number} heardChannels @returns {SoundSource}
 */
function sketchSlices(file, {ticksPerSecond, passes, fadeSeconds}, heardChannels) {
  let slice = 0;
  /** @type {Float32Array[]} */
  let carried = [];
  return {
    async next() {
      const startSeconds = slice++ * SLICE_SECONDS, lead = Math.min(LEAD_SECONDS, startSeconds);
      const leadFrames = lead * SAMPLE_RATE, sliceFrames = SLICE_SECONDS * SAMPLE_RATE;
      const ctx = new OfflineAudioContext(2, leadFrames + sliceFrames + FADE_FRAMES, SAMPLE_RATE);
      const score = createScore(ctx, file, {ticksPerSecond, startSeconds: 0, passes, fadeSeconds,
                                            fromTick: (startSeconds - lead) * ticksPerSecond});
      score.setHeard(0, heardChannels);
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
      return {wavs: [pcm16(left, right, frames)], frames, startTick: startSeconds * ticksPerSecond, ended};
    },
    close() {},
  };
}

/**
 * The sketch's WAV frames of a MIDI file: of the whole, or of each channel
 * alone, the channels rendered side by side.
 * @param {Blob} file @param {Rendering} how @param {number} heardChannels @returns {SoundSource}
 */
function sketchSource(file, how, heardChannels) {
  const sources = how.channels ? how.channels.map((channel) => sketchSlices(file, how, 1 << channel))
                               : [sketchSlices(file, how, heardChannels)];
  return {
    async next() {
      const parts = [];
      for (const source of sources) parts.push(await source.next());
      return {...parts[0], wavs: parts.flatMap((part) => part.wavs)};
    },
    close() {},
  };
}

/**
 * The SoundFont's WAV frames of a MIDI file, from the sound worker, which
 * renders the next block while the page takes one.
 * @param {import("./sound.js").Sound} sound @param {Blob} file @param {Rendering} how
 * @returns {Promise<SoundSource>}
 */
async function soundSource(sound, file, {channels, ...how}) {
  const song = await sound.open(file, {...how, fromTick: 0, channels, stems: channels !== null});
  let coming = song.more(BLOCK_MAX_FRAMES);
  return {
    async next() {
      const block = await coming;
      if (!block.ended) coming = song.more(BLOCK_MAX_FRAMES);
      const wavs = block.wavs ?? (block.wav ? [block.wav] : null);
      if (!wavs) throw new Error("the sound worker gave no WAV frames");
      return {wavs, frames: block.frames, startTick: block.startTick, ended: block.ended};
    },
    close() {
      coming.catch(() => {});   // a block asked for ahead, no longer wanted
      song.close();
    },
  };
}

/** @param {number} lengthTicks @param {Rendering} how  the seconds a song's sound lasts, to its last tick */
const soundSeconds = (lengthTicks, {ticksPerSecond, passes, fadeSeconds}) =>
  lengthTicks * passes / ticksPerSecond + fadeSeconds;

/** @param {Rendering} how */
const playedTimes = ({passes}) => (passes > 1 ? ` played ${passes} times` : "");

/**
 * Why a song may not be saved as sound, if it may not: no channel is heard,
 * or a WAV file could not hold it, played as asked; a FLAC file is held to
 * the same, so that it always has a WAV file's twin.
 * @param {Result} result @param {number} lengthTicks @param {Rendering} how @param {SoundFormat} format
 * @returns {string | null}
 */
function refusal(result, lengthTicks, how, format) {
  const seconds = soundSeconds(lengthTicks, how);
  if (result.heardChannels() === 0) return `No channel is heard: choose one or more to save the song as ${format.as}.`;
  if (wavFits(Math.ceil((seconds + TAIL_MAX_SECONDS) * SAMPLE_RATE))) return null;
  return `${result.name}${playedTimes(how)} lasts ${duration(seconds)} at ${count(how.ticksPerSecond, "tick")} ` +
         "a second: more than a WAV file can hold (4 GiB, about 6 h 45 min). " +
         (how.passes > 1 ? "A higher rate or fewer loops make it shorter." : "A higher rate makes it shorter.");
}

/**
 * Why WAV files, whose size is known before they are made, are not made in
 * the page's memory, if they are too large for it.
 * @param {Result} result @param {number} lengthTicks @param {Rendering} how @param {SoundFormat} format
 * @param {string | null} soundFont  the SoundFont's name; null for the sketch
 * @returns {string | null}
 */
function tooLargeToHold(result, lengthTicks, how, format, soundFont) {
  // Its sound lasts at least until its last tick: the files are at least that.
  const sizeBytes = format.sizeBytes?.(Math.floor(soundSeconds(lengthTicks, how) * SAMPLE_RATE),
                                       how.channels?.length ?? 1);
  if (sizeBytes === undefined) return null;
  return tooLarge(`${result.name}${playedTimes(how)} as ${format.as}`, sizeBytes, nativeSound(result, how, soundFont));
}

/**
 * The commands that make a song's WAV files on the user's machine: its MIDI
 * file by qmarch-midi, rendered by fluidsynth, whole or each channel alone;
 * fluidsynth fades nothing out.
 * @param {Result} result @param {Rendering} how @param {string | null} soundFont
 */
function nativeSound(result, how, soundFont) {
  const font = soundFont ? shellWord(soundFont) : "SOUNDFONT.sf2";
  const render = `fluidsynth -ni${how.effects ? "" : " -R 0 -C 0"} -F`;
  if (how.channels)
    return `for c in ${how.channels.join(" ")}; do qmarch-midi -r ${how.ticksPerSecond} -l ${how.passes} -c $c ` +
           `-o "channel-$c.mid" ${shellWord(result.name)} && ` +
           `${render} ${shellWord(result.name + "-channel-")}"$c.wav" ${font} "channel-$c.mid"; done`;
  return `${midiCommand(result.name, how.ticksPerSecond, how.passes, result.heardChannels())} && ` +
         `${render} ${shellWord(result.name + ".wav")} ${font} ${shellWord(result.name + ".mid")}`;
}

/**
 * A source's parts gathered as they come, the bar showing how far it is;
 * ended, with Dropped, once `over`. Each part's WAV frames go to `take`.
 * @param {SoundSource} source @param {HTMLProgressElement} bar @param {() => boolean} over
 * @param {(wavs: ArrayBuffer[]) => Promise<void>} take
 * @returns {Promise<number>} the frames in all
 */
async function gather(source, bar, over, take) {
  let frames = 0;
  for (;;) {
    if (over()) throw new Dropped();
    const part = await source.next();
    await take(part.wavs);
    frames += part.frames;
    bar.value = part.startTick;
    if (part.ended) break;
  }
  if (over()) throw new Dropped();
  return frames;
}

/**
 * A kind of file of sound: what its button says, its class, how its name
 * ends, and how it is made of the song's sound.
 * @typedef {object} SoundFormat
 * @property {string} label
 * @property {string} className
 * @property {string} ending
 * @property {string} type  what the file is called while it is made
 * @property {string} as  what the song is saved as
 * @property {boolean} stems  each channel alone
 * @property {(frames: number, files: number) => number} [sizeBytes]
 *   its size, where it is known before it is made: of `files` WAV files of `frames`
 * @property {(source: SoundSource, bar: HTMLProgressElement, over: () => boolean, result: Result,
 *   channels: number[]) => Promise<Blob>} make
 * @property {(source: SoundSource, bar: HTMLProgressElement, over: () => boolean, disk: DiskFile) =>
 *   Promise<Blob | null>} [makeOnDisk]
 *   where it can be, made on disk as its sound comes, when too large to hold
 */

/** @type {SoundFormat} */
const WAV = {
  label: "Save as WAV", className: "wav", ending: ".wav", type: "WAV file", as: "WAV", stems: false,
  sizeBytes: wavSizeBytes,
  async make(source, bar, over) {
    /** @type {Blob[]} */
    const parts = [];
    const frames = await gather(source, bar, over, async ([wav]) => {
      parts.push(new Blob([wav]));
    });
    return new Blob([wavHeader(frames), ...parts], {type: "audio/wav"});
  },
  // The header first as a stand-in, then written again once the frames are counted.
  async makeOnDisk(source, bar, over, disk) {
    await disk.write(new Uint8Array(wavHeader(0)));
    const frames = await gather(source, bar, over, ([wav]) => disk.write(new Uint8Array(wav)));
    await disk.write(new Uint8Array(wavHeader(frames)), 0);
    return disk.finish();
  },
};

/** @type {import("./flac.js").FlacEncoder | null} */
let flacEncoder = null;

/** @type {SoundFormat} */
const FLAC = {
  label: "Save as FLAC", className: "flac", ending: ".flac", type: "FLAC file", as: "FLAC", stems: false,
  async make(source, bar, over, result) {
    flacEncoder ??= createFlacEncoder();
    const stream = await flacEncoder.start(result.name);
    /** @type {Blob[]} */
    const parts = [];
    try {
      await gather(source, bar, over, async ([wav]) => {
        parts.push(new Blob([await stream.encode(wav)]));
      });
      const {head, frames} = await stream.finish();
      return new Blob([head, ...parts, frames], {type: "audio/flac"});
    } catch (e) {
      stream.drop();
      throw e;
    }
  },
};

/** @type {SoundFormat} */
const CHANNELS = {
  label: "Save each channel", className: "channels", ending: "-channels.zip", type: "WAV files of each channel",
  as: "a WAV file of each channel", stems: true,
  sizeBytes: (frames, files) => files * wavSizeBytes(frames),
  async make(source, bar, over, result, channels) {
    /** @type {Blob[][]} */
    const parts = channels.map(() => []);
    const frames = await gather(source, bar, over, async (wavs) => {
      wavs.forEach((wav, i) => parts[i].push(new Blob([wav])));
    });
    const files = channels.map((channel, i) => ({name: `${result.name}-channel-${channel}.wav`, lastModified: new Date(),
                                                 input: new Blob([wavHeader(frames), ...parts[i]], {type: "audio/wav"})}));
    return downloadZip(files).blob();
  },
};

/**
 * A result's button that saves its sound as one kind of file: refused at
 * once where the file could not hold the song; else rendered with a
 * progress bar and Cancel beside it, then saved as a link that is clicked at
 * once and may be clicked again. A saved file that is no longer what the
 * page would make (the rate, the channels heard, the SoundFont, the loops or
 * the effects changed) gives way to the button again.
 * @param {Result} result
 * @param {{lengthTicks: number, channels: number[], midiFiles: import("./saving.js").MidiFiles}} song
 * @param {SoundWork} work @param {SoundFormat} format
 * @returns {HTMLElement}
 */
function createSoundButton(result, {lengthTicks, channels, midiFiles}, work, format) {
  /** @type {HTMLElement} the button, or the link to the file saved */
  let shown = button();

  function button() {
    const made = element("button", {type: "button", className: format.className}, format.label);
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

  /** @returns {Rendering} */
  function rendering() {
    const heard = channels.filter((channel) => result.heardChannels() >> channel & 1);
    const {soundOptions} = work;
    return {ticksPerSecond: work.rate.ticksPerSecond(), passes: soundOptions.loops(),
            fadeSeconds: soundOptions.fadeSeconds(), effects: soundOptions.effects() && !format.stems,
            channels: format.stems ? heard : null};
  }

  /** @param {HTMLButtonElement} clicked */
  async function save(clicked) {
    if (isBusy(clicked)) return;
    const how = rendering(), chosen = work.soundFonts.current();
    const refused = refusal(result, lengthTicks, how, format);
    if (refused) return result.showTrouble(refused);
    const oversize = tooLargeToHold(result, lengthTicks, how, format, chosen ? chosen.name : null);
    /** @type {DiskFile | null} */
    let disk = null;
    if (oversize && !format.makeOnDisk) return result.showTrouble(oversize);
    if (oversize && !(disk = await diskFileOr(result, result.name + format.ending, oversize))) return;
    setBusy(clicked, `Making the ${format.type}…`);
    const bar = element("progress", {max: lengthTicks * how.passes + how.fadeSeconds * how.ticksPerSecond || 1,
                                     value: 0, ariaLabel: `Making the ${format.type} of ${result.name}`});
    const cancel = element("button", {type: "button", className: "cancel"}, "Cancel");
    const cancelled = new AbortController();
    cancel.addEventListener("click", () => cancelled.abort());
    clicked.after(" ", bar, " ", cancel);
    say(`Making the ${format.type} of ${result.name} with ${chosen ? chosen.name : "the sketch"}…`);
    /** @type {SoundSource | null} */
    let source = null;
    try {
      const file = await midiFiles.fileAt(how.ticksPerSecond, result.heardChannels(), loopsToPlay(how));
      source = chosen ? await soundSource(chosen.sound, file, how) : sketchSource(file, how, result.heardChannels());
      const over = () => cancelled.signal.aborted || result.signal.aborted;
      const made = disk && format.makeOnDisk ? await format.makeOnDisk(source, bar, over, disk)
                                             : await format.make(source, bar, over, result, how.channels ?? []);
      if (!made) {
        setBusy(clicked, null);
        say(`The ${format.type} of ${result.name} is saved as ${disk?.savedAs}.`);
        return;
      }
      const link = element("a", {className: format.className, download: result.name + format.ending,
                                 href: URL.createObjectURL(made)}, format.label);
      const focused = document.activeElement === clicked || document.activeElement === cancel;
      clicked.replaceWith(link);
      shown = link;
      if (focused) link.focus();
      say(`The ${format.type} of ${result.name} is saved as ${link.download}.`);
      link.click();
    } catch (e) {
      disk?.abandon();
      setBusy(clicked, null);
      if (document.activeElement === cancel) clicked.focus();
      if (cancelled.signal.aborted) say(`The ${format.type} of ${result.name} was cancelled.`);
      else if (!(e instanceof Dropped)) result.showTrouble(`Could not make the ${format.type} of ${result.name}: ${words(e)}`);
    } finally {
      source?.close();
      bar.remove();
      cancel.remove();
    }
  }

  work.rate.listen(forget, result.signal);
  work.soundFonts.listen(forget, result.signal);
  work.soundOptions.listen(forget, result.signal);
  result.onChannels(forget);
  return shown;
}

/**
 * A result's Save as WAV, Save as FLAC and Save each channel.
 * @param {Result} result
 * @param {{lengthTicks: number, channels: number[], midiFiles: import("./saving.js").MidiFiles}} song
 * @param {SoundWork} work
 * @returns {HTMLElement[]}
 */
export const createSoundButtons = (result, song, work) =>
  [WAV, FLAC, CHANNELS].map((format) => createSoundButton(result, song, work, format));
