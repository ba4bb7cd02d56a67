// Plays a song's MIDI track with simple sounds made by the Web Audio API: a
// sketch of the song, not the instruments of any game. The same code plays
// into the speakers and, for the tests, into an OfflineAudioContext.
import {openTimeline} from "../shared/timeline.js";

// A timbre for each family of eight programs, in General MIDI's order (piano,
// chromatic percussion, organ, guitar, bass, strings, ensemble, brass, reed,
// pipe, lead, pad, effects, ethnic, percussive, sound effects): the wave, the
// seconds its loudness takes to fall, and the share of it a held note keeps.
// A channel whose program was not set takes the family of its own number.
/** @type {[OscillatorType, number, number][]} */
const FAMILIES = [["triangle", 1.2, 0.15], ["sine", 0.6, 0], ["square", 3, 0.8], ["triangle", 0.8, 0.1],
                  ["triangle", 1, 0.5], ["sawtooth", 3, 0.8], ["sawtooth", 3, 0.7], ["sawtooth", 2, 0.7],
                  ["square", 2, 0.7], ["sine", 3, 0.9], ["square", 2, 0.8], ["sine", 3, 0.9],
                  ["sawtooth", 2, 0.5], ["triangle", 0.8, 0.2], ["sine", 0.3, 0], ["sawtooth", 1, 0.3]];
const TIMBRES = FAMILIES.map(([wave, decay, sustain]) => ({wave, decay, sustain}));
const VOICES = 64;        // notes sounding at once; a new one ends the oldest
const PERCUSSION = 9;     // the channel whose notes are drums

/**
 * Turns events into sound in a context.
 * @typedef {object} Synth
 * @property {(timeSeconds: number, status: number, a: number, b: number) => void} event
 *   takes an event at its time in seconds of the context
 * @property {(timeSeconds: number) => void} end  ends every note then
 * @property {(timeSeconds: number, fadeSeconds: number) => void} fade
 *   from then on, fades to silence over `fadeSeconds`
 * @property {(timeSeconds: number, heardChannels: number) => void} setHeard
 *   from then on, only the channels of the mask (bit N for channel N) sound
 */

/** @param {BaseAudioContext} ctx @returns {Synth} */
function createSynth(ctx) {
  const LOUDNESS = 0.25;
  const master = ctx.createGain();
  master.gain.value = LOUDNESS;
  master.connect(ctx.destination);
  const channels = Array.from({length: 16}, (_, number) => {
    const volume = ctx.createGain(), gate = ctx.createGain(), pan = ctx.createStereoPanner();
    volume.gain.value = 100 / 127;   // a channel's volume before control 7 sets it
    volume.connect(gate).connect(pan).connect(master);
    return {volume, gate, pan, timbre: TIMBRES[number], bend: 0};
  });
  /** @typedef {{osc: OscillatorNode | null, end(at: number): void}} Voice */
  /** @type {Map<number, Voice>} */
  const voices = new Map();   // channel * 128 + note: its voice, the oldest first
  /** @type {AudioBuffer | null} */
  let noise = null;
  /** @param {number} velocity */
  const loudness = (velocity) => (velocity / 127) ** 2;

  /** @param {number} time @param {number} channel @param {number} note @param {number} velocity @returns {Voice} */
  function tone(time, channel, note, velocity) {
    const {timbre, bend, volume} = channels[channel];
    const osc = ctx.createOscillator(), envelope = ctx.createGain(), peak = loudness(velocity);
    osc.type = timbre.wave;
    osc.frequency.value = 440 * 2 ** ((note - 69) / 12);
    osc.detune.setValueAtTime(bend, time);
    envelope.gain.setValueAtTime(0, time);
    envelope.gain.linearRampToValueAtTime(peak, time + 0.005);
    envelope.gain.setTargetAtTime(peak * timbre.sustain, time + 0.005, timbre.decay / 3);
    osc.connect(envelope).connect(volume);
    osc.start(time);
    return {osc, end(/** @type {number} */ at) {
      envelope.gain.cancelScheduledValues(at);
      envelope.gain.setTargetAtTime(0, at, 0.03);
      osc.stop(at + 0.3);
    }};
  }

  // A drum is a short burst of noise, higher for a higher note; it ends by
  // itself. The noise is the same at every rendering (xorshift32), so that a
  // song's channels rendered one by one add up to the song.
  /** @param {number} time @param {number} note @param {number} velocity @returns {Voice} */
  function drum(time, note, velocity) {
    if (!noise) {
      noise = ctx.createBuffer(1, ctx.sampleRate, ctx.sampleRate);
      const samples = noise.getChannelData(0);
      for (let i = 0, x = 2463534242; i < samples.length; i++) {
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        samples[i] = (x >>> 0) / 2 ** 31 - 1;
      }
    }
    const source = ctx.createBufferSource(), filter = ctx.createBiquadFilter(), envelope = ctx.createGain();
    source.buffer = noise;
    filter.type = "bandpass";
    filter.frequency.value = Math.min(12000, 100 * 2 ** (Math.max(0, note - 35) / 8));
    envelope.gain.setValueAtTime(loudness(velocity) * 4, time);
    envelope.gain.setTargetAtTime(0, time, 0.05);
    source.connect(filter).connect(envelope).connect(channels[PERCUSSION].volume);
    source.start(time);
    source.stop(time + 0.4);
    return {osc: null, end() {}};
  }

  /** @param {number} key @param {number} time */
  function release(key, time) {
    const voice = voices.get(key);
    if (!voice) return;
    voices.delete(key);
    voice.end(time);
  }

  return {
    event(time, status, a, b) {
      const number = status & 0x0f, channel = channels[number], key = number * 128 + a;
      switch (status & 0xf0) {
      case 0x80:
        release(key, time);
        break;
      case 0x90:   // velocity 0 only ends the note
        release(key, time);
        if (b === 0) break;
        if (voices.size >= VOICES) release(voices.keys().next().value, time);
        voices.set(key, number === PERCUSSION ? drum(time, a, b) : tone(time, number, a, b));
        break;
      case 0xb0:
        if (a === 7) channel.volume.gain.setValueAtTime(b / 127, time);
        if (a === 10) channel.pan.pan.setValueAtTime(Math.max(-1, (b - 64) / 63), time);
        break;
      case 0xc0:
        channel.timbre = TIMBRES[a >> 3];
        break;
      case 0xe0:   // two semitones either way, in cents
        channel.bend = ((a | b << 7) - 8192) / 8192 * 200;
        for (const [k, voice] of voices) if (k >> 7 === number && voice.osc) voice.osc.detune.setValueAtTime(channel.bend, time);
        break;
      }
    },
    end(time) {
      for (const key of [...voices.keys()]) release(key, time);
    },
    // A fade that started before now goes on from where it would be.
    fade(time, fadeSeconds) {
      const from = Math.max(time, ctx.currentTime);
      master.gain.setValueAtTime(LOUDNESS * Math.max(0, 1 - (from - time) / fadeSeconds), from);
      master.gain.linearRampToValueAtTime(0, Math.max(from, time + fadeSeconds));
    },
    setHeard(time, heardChannels) {
      channels.forEach(({gate}, number) => gate.gain.setValueAtTime(heardChannels >> number & 1, time));
    },
  };
}

/**
 * A song's timeline handed to a synthesizer a stretch at a time, at a rate
 * that may change as it plays: the sketch's (`createScore`) and the
 * SoundFont's (`createSoundScore`, sound.js) alike.
 * @typedef {object} Score
 * @property {(untilSeconds: number) => Promise<void>} scheduleUntil
 *   hands over everything due before then; at the song's end, every note
 *   ends, and the score's end is known
 * @property {(nowSeconds: number) => number} tickAt  the tick the song has reached then
 * @property {(nowSeconds: number, ticksPerSecond: number) => void} setTicksPerSecond
 *   the rate from then on
 * @property {(nowSeconds: number, heardChannels: number) => void} setHeard
 *   the channels heard from then on, bit N for channel N
 * @property {number} endSeconds  when the last note has been ended, once known (Infinity before)
 * @property {number} lateBlocks  blocks of sound that came too late to follow the one before
 * @property {() => void} close  ends the work for it beside its context
 */

/**
 * Plays a MIDI file's track into `ctx` as its timeline gives it: from
 * `fromTick` (its first tick unless given), which sounds at `startSeconds` of
 * the context, at `ticksPerSecond`, its passes and its fade.
 * @param {BaseAudioContext} ctx @param {Blob} file
 * @param {{ticksPerSecond: number, startSeconds: number, fromTick?: number, passes?: number, fadeSeconds?: number}} start
 * @returns {Score}
 */
export function createScore(ctx, file, {fromTick = 0, ...start}) {
  const synth = createSynth(ctx), timeline = openTimeline(file, {fromTick, ...start});
  let endSeconds = Infinity;
  /** @type {import("../shared/timeline.js").Cue | null} */
  let waiting = null;
  return {
    async scheduleUntil(untilSeconds) {
      while (endSeconds === Infinity) {
        waiting ??= await timeline.next();
        if (!waiting) return;
        const atSeconds = timeline.secondsAt(waiting.tick);
        if (atSeconds >= untilSeconds) return;
        if ("end" in waiting) {
          endSeconds = atSeconds;
          synth.end(atSeconds);
        } else if ("fadeSeconds" in waiting) {
          synth.fade(atSeconds, waiting.fadeSeconds);
        } else {
          synth.event(atSeconds, waiting.status, waiting.a, waiting.b);
        }
        waiting = null;
      }
    },
    tickAt: (nowSeconds) => Math.max(0, timeline.tickAt(nowSeconds)),
    setTicksPerSecond: (nowSeconds, newTicksPerSecond) => timeline.setTicksPerSecond(nowSeconds, newTicksPerSecond),
    setHeard(nowSeconds, heardChannels) {
      synth.setHeard(nowSeconds, heardChannels);
    },
    get endSeconds() {
      return endSeconds;
    },
    // Its sounds are made when they are due: none comes late.
    lateBlocks: 0,
    // Closing its context ends it.
    close() {},
  };
}
