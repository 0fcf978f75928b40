// A setup scene in the side panel of the first-run setup: the base picture
// slowly zooming over a 24-second cycle and the layers drifting by their
// seeded amounts, all on a 1920 × 1080 stage scaled to cover the box.
// With reduced motion nothing moves.
import "./scenes.css";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { layerMotions } from "./motion";
import { sceneNamed } from "./scenes";

const STAGE_W = 1920;
const STAGE_H = 1080;

export default function SetupScene({ name, reduced }: { name: string; reduced: boolean }) {
  const scene = sceneNamed(name);
  const box = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState({ scale: 0.3, x: 0, y: 0 });
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => {
      const { width, height } = element.getBoundingClientRect();
      const scale = Math.max(width / STAGE_W, height / STAGE_H);
      setFit({ scale, x: (width - STAGE_W * scale) / 2, y: (height - STAGE_H * scale) / 2 });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const motions = layerMotions(scene.layers.map((layer) => layer.kind));
  return (
    <div ref={box} className="tikku-scene" data-scene={scene.name} data-tone={scene.tone} data-reduced={reduced ? "" : undefined} aria-hidden="true">
      <div className="tikku-scene__stage" style={{ transform: `translate(${fit.x}px, ${fit.y}px) scale(${fit.scale})` }}>
        <img className="tikku-scene__base" src={scene.base} alt="" draggable={false} />
        {scene.layers.map((layer, i) => {
          const m = motions[i];
          const style = {
            left: layer.x,
            top: layer.y,
            width: layer.w,
            height: layer.h,
            "--dx": `${m.dx}px`,
            "--dy": `${m.dy}px`,
            "--rot": `${m.rotate}deg`,
            "--sc": m.scale,
            "--op": m.opacity,
            animationDuration: `${m.seconds}s`,
            animationDelay: `${m.delay}s`,
          } as CSSProperties;
          return (
            <div key={i} className={`tikku-scene__layer tikku-scene__layer--${layer.kind}`} style={style} data-no-translate="">
              {layer.kind === "svg" ? (
                <svg viewBox={`0 0 ${layer.w} ${layer.h}`} width={layer.w} height={layer.h}>
                  <path d={layer.path} fill="none" stroke={layer.colour} strokeWidth={10} strokeLinecap="round" />
                </svg>
              ) : (
                <span>{layer.label}</span>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
