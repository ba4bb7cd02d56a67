// The sound worker's script: it holds the SoundFont the user chose, and
// renders songs through it a block at a time, as the page asks for each, so
// that what it renders never runs ahead of what the page has taken. A song
// is rendered for Play one pair of channels for each MIDI channel, so that
// the page can mute any of them at once, and one for the reverb and chorus;
// for Save as WAV as WAV's frames; for Save each channel as WAV's frames for
// each channel.
import {inMemory} from "../shared/midi-reader.js";
import {loadBank, openRendering} from "./render.js";
import {BLOCK_MAX_FRAMES, pcm16} from "../shared/wav.js";

/** @type {import("./render.js").Bank | null} */
let bank = null;
/**
 * A song open: its rendering, what it is rendered as, and the block it
 * renders: a block asked for while another renders waits for it.
 * @typedef {{rendering: import("./render.js").Rendering, channels: number[] | null, stems: boolean,
 *   effects: boolean, rendered: Promise<unknown>}} Song
 */
/** @type {Map<number, Song>} */
const songs = new Map();

/** @param {SoundAnswer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

/** @param {number} frames */
const pair = (frames) => [new Float32Array(frames), new Float32Array(frames)];

/**
 * The next block of a song: for each of its channels, its pair, and the
 * effects' if on; or, for stems, its WAV frames; or, without channels, the
 * song's WAV frames.
 * @param {Song} song @param {number} frames
 * @returns {Promise<{block: SoundBlock, transfer: Transferable[]}>}
 */
async function next({rendering, channels, stems, effects}, frames) {
  frames = Math.min(frames, BLOCK_MAX_FRAMES);
  const outputs = Array.from({length: channels ? 16 : 1}, () => pair(frames));
  const effectsPair = channels && effects ? pair(frames) : outputs[0];
  const done = await rendering.render(outputs, frames, effectsPair);
  if (!channels) {
    const [[left, right]] = outputs, wav = pcm16(left, right, done.frames);
    return {block: {...done, wav, pairs: []}, transfer: [wav]};
  }
  if (stems) {
    const wavs = channels.map((channel) => pcm16(outputs[channel][0], outputs[channel][1], done.frames));
    return {block: {...done, wavs, pairs: []}, transfer: wavs};
  }
  const pairs = [...channels.map((channel) => outputs[channel]), ...(effects ? [effectsPair] : [])]
    .map((both) => both.map((samples) => samples.subarray(0, done.frames)));
  return {block: {...done, pairs}, transfer: pairs.flat().map((samples) => samples.buffer)};
}

onmessage = async (/** @type {MessageEvent<SoundPosted>} */ event) => {
  const request = event.data;
  try {
    if (request.type === "bank") {
      const loaded = loadBank(request.bytes);
      bank = loaded;
      const presets = loaded.presets.map((preset) => ({bank: preset.bankMSB, program: preset.program,
                                                       drums: preset.isDrum, name: preset.name}));
      answer({id: request.id, type: "bank", instruments: loaded.presets.length, presets});
    } else if (request.type === "open") {
      if (!bank) throw new Error("no SoundFont is chosen");
      const {midi, channels, stems, effects, ticksPerSecond, fromTick, passes, fadeSeconds} = request;
      const rendering = openRendering(bank, inMemory(midi), {ticksPerSecond, fromTick, passes, fadeSeconds,
                                                              effects: effects && !stems});
      songs.set(request.id, {rendering, channels, stems, effects: effects && !stems, rendered: Promise.resolve()});
      answer({id: request.id, type: "opened"});
    } else if (request.type === "more") {
      const song = songs.get(request.song);
      if (!song) throw new Error("the song was closed");
      const rendered = song.rendered.then(() => next(song, request.frames));
      song.rendered = rendered.catch(() => {});
      const {block, transfer} = await rendered;
      answer({id: request.id, type: "block", block}, transfer);
    } else if (request.type === "rate") {
      songs.get(request.song)?.rendering.setTicksPerSecond(request.ticksPerSecond);
    } else if (request.type === "heard") {
      songs.get(request.song)?.rendering.setHeard(request.heardChannels);
    } else {
      songs.delete(request.song);
    }
  } catch (e) {
    answer({id: request.id, type: "failed", message: e instanceof Error ? e.message : String(e)});
  }
};
