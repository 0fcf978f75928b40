// The interface's event hook: screens report what the user did with
// trackEvent(name, props). Nothing receives the events until a receiver is
// installed (the telemetry client does that); a failing receiver never
// reaches the screen that reported.
export type EventProps = Record<string, string | number | boolean | null>;
type Receiver = (name: string, props: EventProps) => void;

let receiver: Receiver | null = null;

export function trackEvent(name: string, props: EventProps = {}): void {
  if (!receiver) return;
  try {
    receiver(name, props);
  } catch {
    // Reporting must never break the screen.
  }
}

// Installs the receiver (null removes it); answers the one it replaced.
export function setEventReceiver(next: Receiver | null): Receiver | null {
  const previous = receiver;
  receiver = next;
  return previous;
}
