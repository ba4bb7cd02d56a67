// What a worker has that TypeScript's library for workers does not yet say.
declare var OffscreenCanvas: {
  prototype: OffscreenCanvas;
  new (width: number, height: number): OffscreenCanvas;
};
interface OffscreenCanvas {
  getContext(id: "2d"): OffscreenDrawing | null;
  transferToImageBitmap(): ImageBitmap;
}
interface OffscreenDrawing {
  fillStyle: string;
  createImageData(width: number, height: number): ImageData;
  putImageData(image: ImageData, x: number, y: number): void;
  fillRect(x: number, y: number, width: number, height: number): void;
}
