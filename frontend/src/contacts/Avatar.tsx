// A sender's picture: the resolved avatar when there is one, generated initials and colour
// otherwise. The picture is asked for once the avatar is on screen.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { AvatarImage, batcherFor, colourOf, initialsOf, inkOn } from './avatars';
import './contacts.css';

export interface AvatarProps {
  bridge: Bridge;
  email: string;
  name: string;
  size?: number;
  // The back end's own initials and colour, when the caller has them.
  initials?: string;
  color?: string;
  // Only the generated avatar, nothing asked of the back end.
  generatedOnly?: boolean;
  // A picture the caller resolved itself (a data: URL); nothing else is asked then.
  image?: string | null;
}

export function Avatar(props: AvatarProps) {
  const size = props.size ?? 32;
  const box = useRef<HTMLSpanElement>(null);
  const [image, setImage] = useState<AvatarImage>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    setImage(null);
    setFailed(false);
    if (props.image) {
      setImage({ src: props.image });
      return;
    }
    if (props.generatedOnly || props.image === null || !props.email) return;
    let live = true;
    const ask = () => batcherFor(props.bridge).request(props.email, props.name).then((img) => live && setImage(img));
    const el = box.current;
    if (typeof IntersectionObserver === 'undefined' || !el) {
      void ask();
      return () => {
        live = false;
      };
    }
    const seen = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        seen.disconnect();
        void ask();
      }
    });
    seen.observe(el);
    return () => {
      live = false;
      seen.disconnect();
    };
  }, [props.bridge, props.email, props.generatedOnly, props.image]);

  const background = props.color ?? colourOf(props.email || props.name);
  const style = { width: `${size}px`, height: `${size}px`, fontSize: `${Math.round(size * 0.4)}px` };
  if (image && !failed)
    return (
      <span ref={box} class="avatar has-image" aria-hidden="true" style={style}>
        <img src={image.src} alt="" width={size} height={size} onError={() => setFailed(true)} />
      </span>
    );
  return (
    <span ref={box} class="avatar" aria-hidden="true" style={{ ...style, background, color: inkOn(background) }}>
      {props.initials || initialsOf(props.name, props.email)}
    </span>
  );
}
