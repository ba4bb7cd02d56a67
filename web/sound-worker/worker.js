// The sound worker's script: it holds the SoundFont the user chose, and
// renders songs through it a block at a time, as the page asks for each, so
// that what it renders never runs ahead of what the page has taken. A song
// is rendered for Play one pair of channels for each MIDI channel, so that
// the page can mute any of them at once, or for Save as WAV as WAV's frames.
import {inMemory} from "../shared/midi-reader.js";
import {loadBank, openRendering} from "./render.js";
import {BLOCK_MAX_FRAMES, pcm16} from "../shared/wav.js";

/** @type {import("./render.js").Bank | null} */
let bank = null;
/**
 * The songs open, each with the block it renders: a block asked for while
 * another renders waits for it.
 * @type {Map<number, {rendering: import("./render.js").Rendering, channels: number[] | null, rendered: Promise<unknown>}>}
 */
const songs = new Map();

/** @param {SoundAnswer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

/**
 * The next block of a song: for each of `channels`, its pair; or, where
 * `channels` is null, the song's WAV frames.
 * @param {import("./render.js").Rendering} rendering @param {number[] | null} channels @param {number} frames
 * @returns {Promise<{block: SoundBlock, transfer: Transferable[]}>}
 */
async function next(rendering, channels, frames) {
  frames = Math.min(frames, BLOCK_MAX_FRAMES);
  const outputs = Array.from({length: channels ? 16 : 1},
                             () => [new Float32Array(frames), new Float32Array(frames)]);
  const done = await rendering.render(outputs, frames);
  if (!channels) {
    const [[left, right]] = outputs, wav = pcm16(left, right, done.frames);
    return {block: {...done, wav, pairs: []}, transfer: [wav]};
  }
  const pairs = channels.map((channel) => outputs[channel].map((samples) => samples.subarray(0, done.frames)));
  return {block: {...done, pairs}, transfer: pairs.flat().map((samples) => samples.buffer)};
}

onmessage = async (/** @type {MessageEvent<SoundPosted>} */ event) => {
  const request = event.data;
  try {
    if (request.type === "bank") {
      const loaded = loadBank(request.bytes);
      bank = loaded;
      answer({id: request.id, type: "bank", instruments: loaded.presets.length});
    } else if (request.type === "open") {
      if (!bank) throw new Error("no SoundFont is chosen");
      const rendering = openRendering(bank, inMemory(request.midi), {ticksPerSecond: request.ticksPerSecond, fromTick: request.fromTick});
      songs.set(request.id, {rendering, channels: request.channels, rendered: Promise.resolve()});
      answer({id: request.id, type: "opened"});
    } else if (request.type === "more") {
      const song = songs.get(request.song);
      if (!song) throw new Error("the song was closed");
      const rendered = song.rendered.then(() => next(song.rendering, song.channels, request.frames));
      song.rendered = rendered.catch(() => {});
      const {block, transfer} = await rendered;
      answer({id: request.id, type: "block", block}, transfer);
    } else if (request.type === "rate") {
      songs.get(request.song)?.rendering.setTicksPerSecond(request.ticksPerSecond);
    } else {
      songs.delete(request.song);
    }
  } catch (e) {
    answer({id: request.id, type: "failed", message: e instanceof Error ? e.message : String(e)});
  }
};
