// The FLAC worker's script: it encodes a song's sound, 44.1 kHz, 16-bit,
// stereo, as the page hands it over a part at a time, with libFLAC, and
// hands back the FLAC stream's frames as they are made, and its metadata at
// the end. One song at a time; a new start drops the one before.
import "./locate.js";
import * as Flac from "libflacjs/dist/libflac.min.wasm.js";
import {header, streamInfo} from "./flac-header.js";

const COMPRESSION = 5;   // flac's own default

/** @type {Promise<void>} */
const ready = new Promise((resolve) => (Flac.isReady() ? resolve() : Flac.on("ready", () => resolve())));

/**
 * The song being encoded: its encoder and title, the metadata libFLAC wrote
 * before its first frame, the frames not yet handed back, and the
 * STREAMINFO once known.
 * @typedef {{encoder: number, title: string, head: Uint8Array[], framed: boolean, frames: Uint8Array[],
 *   info: Uint8Array | null}} Song
 */
/** @type {Song | null} */
let song = null;

/** @param {FlacAnswer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

/** @param {Uint8Array[]} parts */
function joined(parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  parts.length = 0;
  return out.buffer;
}

function drop() {
  if (song) Flac.FLAC__stream_encoder_delete(song.encoder);
  song = null;
}

/** @param {string} title @returns {Song} */
function start(title) {
  drop();
  const encoder = Flac.create_libflac_encoder(44100, 2, 16, COMPRESSION, 0, false, 0);
  if (!encoder) throw new Error("libFLAC could not make an encoder");
  /** @type {Song} */
  const mine = {encoder, title, head: [], framed: false, frames: [], info: null};
  const status = Flac.init_encoder_stream(encoder, (data, _bytes, samples) => {
    mine.framed ||= samples > 0;
    (mine.framed ? mine.frames : mine.head).push(data.slice());
  }, (info) => {
    if (info) mine.info = streamInfo(info);
  });
  if (status !== 0) throw new Error(`libFLAC could not start encoding (status ${status})`);
  return mine;
}

/** @param {Song} current @param {ArrayBuffer} pcm  16-bit samples, left and right in turn */
function encode(current, pcm) {
  const samples = new Int16Array(pcm), wide = Int32Array.from(samples);
  if (!Flac.FLAC__stream_encoder_process_interleaved(current.encoder, wide, samples.length / 2))
    throw new Error(`libFLAC could not encode (state ${Flac.FLAC__stream_encoder_get_state(current.encoder)})`);
  return joined(current.frames);
}

onmessage = async (/** @type {MessageEvent<FlacPosted>} */ event) => {
  const request = event.data;
  try {
    await ready;
    if (request.type === "start") {
      song = start(request.title);
      answer({id: request.id, type: "started"});
    } else if (request.type === "encode") {
      if (!song) throw new Error("no song is being encoded");
      const frames = encode(song, request.pcm);
      answer({id: request.id, type: "encoded", frames}, [frames]);
    } else if (request.type === "finish") {
      if (!song) throw new Error("no song is being encoded");
      const current = song;
      if (!Flac.FLAC__stream_encoder_finish(current.encoder)) throw new Error("libFLAC could not finish the stream");
      const frames = joined(current.frames);
      const head = header(new Uint8Array(joined(current.head)), current.title, current.info).buffer;
      drop();
      answer({id: request.id, type: "finished", head, frames}, [head, frames]);
    } else {
      drop();
    }
  } catch (e) {
    answer({id: request.id, type: "failed", message: e instanceof Error ? e.message : String(e)});
  }
};
