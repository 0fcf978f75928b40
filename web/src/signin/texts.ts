// English for the sign-in and registration screens; registered when their
// chunk loads.
import { registerTranslations } from "../frame/i18n/translate";

export const SIGN_IN_TEXTS: Record<string, string> = {
  "Вход": "Sign in",
  "Проверьте почту": "Check your e-mail",
  "Подтверждение входа": "Confirm sign-in",
  "Продолжить с Zendrik ID": "Continue with Zendrik ID",
  "Продолжить с Yandex ID": "Continue with Yandex ID",
  "Открываем Zendrik ID": "Opening Zendrik ID",
  "Открываем Yandex ID": "Opening Yandex ID",
  "Подтвердите вход в браузере. Если он спросит, открыть ли Zendrik Desktop, нажмите «Открыть».":
    "Confirm the sign-in in your browser. If it asks whether to open Zendrik Desktop, choose “Open”.",
  "Отменить": "Cancel",
  "или": "or",
  "Введите почту": "Enter your e-mail",
  "Продолжить с почтой": "Continue with e-mail",
  "Отправляем код": "Sending the code",
  "Код отправлен на {email}. Он действует 10 минут.": "The code was sent to {email}. It is valid for 10 minutes.",
  "Не удалось отправить код": "Could not send the code",
  "Код из письма": "Code from the e-mail",
  "Подтвердить": "Confirm",
  "Проверяем код": "Checking the code",
  "Не удалось подтвердить код": "Could not confirm the code",
  "Отправить ещё раз": "Send again",
  "Другая почта": "Another e-mail",
  "Введите код из приложения-аутентификатора.": "Enter the code from your authenticator app.",
  "Код двухфакторной проверки": "Two-factor code",
  "Не удалось выполнить вход": "Could not sign in",
  "Вход отменён": "Sign-in cancelled",
  "Время истекло": "Time ran out",
  "Нет соединения": "No connection",
  "Не удалось войти": "Could not sign in",
  "Попробуйте ещё раз.": "Please try again.",
  "Нет аккаунта?": "No account?",
  "Создать Zendrik ID": "Create a Zendrik ID",
  "Продолжая, вы соглашаетесь на обработку данных согласно": "By continuing you agree to data processing under the",
  "политике конфиденциальности": "privacy policy",
  "Регистрация": "Registration",
  "Регистрация Zendrik ID пока доступна на сайте.": "Zendrik ID registration is available on the website for now.",
  "Уже есть аккаунт?": "Already have an account?",
  "Войти": "Sign in",
  "Авторизация доступна только в desktop-приложении": "Sign-in is only available in the desktop application",
};

registerTranslations(SIGN_IN_TEXTS);
