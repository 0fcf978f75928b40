// English for "Настройки → Модели"; registered when the section loads.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  "Модели": "Models",
  "Провайдеры моделей": "Model providers",
  "ЛОКАЛЬНЫЕ": "LOCAL",
  "ОБЛАЧНЫЕ": "CLOUD",
  "Включён": "Enabled",
  "Base URL": "Base URL",
  "Область доступа": "Access scope",
  "Ключ": "Key",
  "Ключ авторизации": "Authorization key",
  "Сохранить ключ": "Save key",
  "Удалить ключ": "Delete key",
  "Ключ сохранён в защищённом хранилище.": "The key is saved in the secure store.",
  "Ключ не сохранен": "No key saved",
  "Проверить": "Check",
  "Проверить endpoint и получить список доступных моделей.": "Check the endpoint and get the list of available models.",
  "Проверка подключения": "Checking the connection",
  "Подключено, моделей": "Connected, models",
  "Подключено, модели не найдены.": "Connected, no models found.",
  "Провайдер выключен.": "The provider is off.",
  "Облачные модели скрыты: включено «Только на этом устройстве» или выключены облачные модели.":
    "Cloud models are hidden: “Only on this device” is on or cloud models are off.",
  "Base URL не задан.": "Base URL is not set.",
  "Доступные модели": "Available models",
  "Codex пока недоступен в чате. Выберите другую модель.": "Codex is not available in the chat yet. Choose another model.",
  "API key не сохранен.": "API key is not saved.",
  "Runtime не отвечает.": "The runtime does not answer.",
  "Видимые модели": "Visible models",
  "Старые ключи": "Old keys",
  "Ключи, сохранённые до разделения по аккаунтам:": "Keys saved before keys were kept per account:",
  "Удалить старые ключи": "Delete old keys",
  "Старые ключи удалены.": "Old keys deleted.",
  "Облачные модели выключены. Включите их в настройках или выберите локальную модель.":
    "Cloud models are off. Turn them on in the settings or choose a local model.",
  "Модель запускается на этом компьютере через встроенный runtime.": "Models run on this computer through the built-in runtime.",
  "LM Studio на этом компьютере; адрес его локального сервера.": "LM Studio on this computer; the address of its local server.",
  "Ollama на этом компьютере; адрес его сервера.": "Ollama on this computer; the address of its server.",
  "Ключ авторизации берётся в студии GigaChat; токен доступа приложение получает само и доверяет национальному корневому сертификату только в запросах к GigaChat.":
    "The authorization key comes from the GigaChat studio; the app fetches the access token itself and trusts the national root certificate only for GigaChat requests.",
  "Любой OpenAI-совместимый сервис: его base URL и API key из личного кабинета сервиса.":
    "Any OpenAI-compatible service: its base URL and the API key from the service's account page.",
  "API key из личного кабинета Reziv AI.": "The API key from your Reziv AI account.",
  "Для AI-шлюза Timeweb нужен ключ шлюза; для AI-агента — URL агента и его токен.":
    "Timeweb's AI gateway needs a gateway key; an AI agent needs the agent's URL and its token.",
  "Codex работает через вход в Codex CLI (codex login).": "Codex works through the Codex CLI sign-in (codex login).",
  "Codex CLI не найден. Установите codex и выполните codex login.": "Codex CLI was not found. Install codex and run codex login.",
  "Вход не выполнен": "Not signed in",
  "Выполните codex login в терминале": "Run codex login in the terminal",
});
