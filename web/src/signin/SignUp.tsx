// The registration step. Until its form is built it leads back to sign-in.
import "./texts";
import { goToStep } from "../account/state";

export default function SignUp() {
  return (
    <main className="signup auth-screen">
      <h1>Регистрация</h1>
      <p className="auth-screen__footer">
        Уже есть аккаунт?{" "}
        <button type="button" className="link" autoFocus onClick={() => goToStep("signin")}>
          Войти
        </button>
      </p>
    </main>
  );
}
