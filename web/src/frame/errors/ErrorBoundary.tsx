// Catches render failures inside one step: shows what failed, lets the user
// render the step again or reload, and reports the failure.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportError } from "./report";

interface Props {
  step: string;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportError({ kind: "render", step: this.props.step, componentStack: info.componentStack ?? "" }, error);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="error-boundary" role="alert">
        <h2>Что-то пошло не так</h2>
        <p className="error-boundary__message">{messageOf(this.state.error)}</p>
        <div className="error-boundary__actions">
          <button type="button" onClick={() => this.setState({ error: null, failed: false })}>
            Продолжить
          </button>
          <button type="button" onClick={() => window.location.reload()}>
            Перезагрузить
          </button>
        </div>
        <p className="error-boundary__note">
          Подробности записаны в файл webview-errors.log — Настройки → Логи → «Открыть папку логов».
        </p>
      </div>
    );
  }
}
