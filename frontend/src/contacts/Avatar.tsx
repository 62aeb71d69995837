// A sender's picture: the resolved avatar when there is one, generated initials and colour
// otherwise.
import type { Bridge } from '../bridge/bridge';

export interface AvatarProps {
  bridge: Bridge;
  email: string;
  name: string;
  size?: number;
}

export function Avatar(props: AvatarProps) {
  const source = (props.name || props.email).trim();
  const initials = source
    .split(/[\s@.]+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('');
  return (
    <span class="avatar" aria-hidden="true" style={{ width: `${props.size ?? 32}px`, height: `${props.size ?? 32}px` }}>
      {initials || '?'}
    </span>
  );
}
