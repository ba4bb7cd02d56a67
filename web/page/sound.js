// The page's side of the sound worker, which holds the SoundFont chosen and
// renders songs through it: each call a promise of its answer
// (worker-calls.js). A song played with the SoundFont comes back in blocks,
// played one after the other, each channel through a gain of its own, so
// that a channel muted is silent at once.
import soundWorkerScript from "qmarch-sound-worker";
import {createWorkerCalls} from "./worker-calls.js";
import {SAMPLE_RATE} from "../shared/wav.js";

/**
 * A song rendered by the sound worker.
 * @typedef {object} SoundSong
 * @property {(frames: number) => Promise<SoundBlock>} more  its next block, of `frames` at most
 * @property {(ticksPerSecond: number) => void} setTicksPerSecond  its rate from the next block on
 * @property {(heardChannels: number) => void} setHeard  the channels that feed its effects from the next block on
 * @property {() => void} close
 */

/**
 * Where and how a song is rendered: from `fromTick` at `ticksPerSecond`,
 * `passes` times through, then fading for `fadeSeconds`, with reverb and
 * chorus or without; a pair of samples for each of `channels` and one for
 * the effects, or with `stems` WAV frames of each channel, dry, or, without
 * channels, WAV frames.
 * @typedef {{ticksPerSecond: number, fromTick: number, passes: number, fadeSeconds: number, effects: boolean,
 *   channels: number[] | null, stems?: boolean}} SoundStart
 */

/**
 * @typedef {object} Sound
 * @property {(bytes: ArrayBuffer) => Promise<{instruments: number, presets: Preset[]}>} load
 *   renders with the SoundFont of these bytes from now on, and says what
 *   instruments it has; one that cannot be read leaves the last in use
 * @property {(file: Blob, start: SoundStart) => Promise<SoundSong>} open
 *   a MIDI file to render
 */

/** @returns {Sound} */
export function createSound() {
  /** @type {import("./worker-calls.js").WorkerCalls<SoundRequest, SoundAnswer>} */
  const {ask, tell} = createWorkerCalls(soundWorkerScript, "sound worker");
  /** @param {SoundRequest} message @param {Transferable[]} [transfer] */
  const call = (message, transfer) => ask(message, transfer).answered;

  return {
    async load(bytes) {
      const answer = await call({type: "bank", bytes}, [bytes]);
      if (answer.type !== "bank") throw new Error("the sound worker gave no SoundFont");
      return {instruments: answer.instruments, presets: answer.presets};
    },
    // The MIDI file goes as its bytes: WebKit lets a worker of a page opened
    // from file:// read no Blob.
    async open(file, {stems = false, ...start}) {
      const midi = await file.arrayBuffer();
      const {id: song, answered} = ask({type: "open", midi, ...start, stems}, [midi]);
      await answered;
      return {
        async more(frames) {
          const answer = await call({type: "more", song, frames});
          if (answer.type !== "block") throw new Error("the sound worker gave no block");
          return answer.block;
        },
        setTicksPerSecond: (ticksPerSecond) => tell({type: "rate", song, ticksPerSecond}),
        setHeard: (heardChannels) => tell({type: "heard", song, heardChannels}),
        close: () => tell({type: "close", song}),
      };
    },
  };
}

// Blocks for Play are short, so that a change of rate is heard soon; the
// player keeps a second of them ahead.
const PLAY_BLOCK_FRAMES = SAMPLE_RATE / 10;

/**
 * What a song played through the SoundFont is: its MIDI file, rendered by
 * `sound` from `fromTick` at `ticksPerSecond`, `passes` times through (once
 * unless given), then fading for `fadeSeconds`, dry unless `effects`,
 * sounding from `startSeconds` of the context; only `channels`, those that
 * play notes, are rendered.
 * @typedef {{sound: Sound, file: Blob, startSeconds: number, channels: number[], ticksPerSecond: number,
 *   fromTick: number, passes?: number, fadeSeconds?: number, effects?: boolean}} SoundPlay
 */

/**
 * Plays a MIDI file's track into `ctx` through the SoundFont: the Score the
 * player plays, as the sketch's is, from the blocks the sound worker renders
 * of the song's timeline.
 * @param {BaseAudioContext} ctx @param {SoundPlay} play
 * @returns {import("./synth.js").Score}
 */
export function createSoundScore(ctx, {sound, file, startSeconds, channels, passes = 1, fadeSeconds = 0, effects = false,
                                        ticksPerSecond, fromTick}) {
  // A gate for each channel, and the effects' own, always open.
  const gates = Array.from({length: 17}, () => {
    const gate = ctx.createGain();
    gate.connect(ctx.destination);
    return gate;
  });
  const outputs = effects ? [...channels, 16] : channels;
  const opened = sound.open(file, {ticksPerSecond, fromTick, passes, fadeSeconds, effects, channels});
  let nextSeconds = startSeconds, endSeconds = Infinity, late = 0, closed = false;
  /** @type {{seconds: number, tick: number, ticksPerSecond: number}[]} */
  let marks = [{seconds: startSeconds, tick: fromTick, ticksPerSecond}];
  return {
    async scheduleUntil(untilSeconds) {
      const song = await opened;
      while (!closed && endSeconds === Infinity && nextSeconds < untilSeconds) {
        const block = await song.more(PLAY_BLOCK_FRAMES);
        if (closed) return;
        // A block that comes too late is a gap, unless it is the first: then
        // the song starts a little later.
        if (nextSeconds < ctx.currentTime) {
          if (marks.length > 1) late++;
          nextSeconds = ctx.currentTime + 0.05;
        }
        block.pairs.forEach(([left, right], i) => {
          const buffer = ctx.createBuffer(2, block.frames, SAMPLE_RATE), source = ctx.createBufferSource();
          buffer.copyToChannel(left, 0);
          buffer.copyToChannel(right, 1);
          source.buffer = buffer;
          source.connect(gates[outputs[i]]);
          source.start(nextSeconds);
        });
        marks.push({seconds: nextSeconds, tick: block.startTick, ticksPerSecond: block.ticksPerSecond});
        nextSeconds += block.frames / SAMPLE_RATE;
        if (block.ended) endSeconds = nextSeconds;
      }
    },
    tickAt(nowSeconds) {
      const passed = marks.filter((mark) => mark.seconds <= nowSeconds);
      marks = marks.slice(Math.max(0, passed.length - 1));
      const mark = passed.length > 0 ? passed[passed.length - 1] : marks[0];
      return Math.max(0, mark.tick + (nowSeconds - mark.seconds) * mark.ticksPerSecond);
    },
    setTicksPerSecond(_nowSeconds, newTicksPerSecond) {
      opened.then((song) => song.setTicksPerSecond(newTicksPerSecond), () => {});
    },
    // A channel muted is silent at once; with effects, its reverb and chorus
    // go too from the blocks rendered after, its sound coming back with them.
    setHeard(nowSeconds, heardChannels) {
      gates.slice(0, 16).forEach((gate, number) => gate.gain.setValueAtTime(heardChannels >> number & 1, nowSeconds));
      if (effects) opened.then((song) => song.setHeard(heardChannels), () => {});
    },
    get endSeconds() {
      return endSeconds;
    },
    get lateBlocks() {
      return late;
    },
    close() {
      closed = true;
      opened.then((song) => song.close(), () => {});
    },
  };
}
