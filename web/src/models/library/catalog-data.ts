// The library's own data: the purposes and capabilities with their labels,
// the built-in list of families (well-known open families of the public
// model registry), the sizes of their variants as the registry gives them,
// and the notes that replace the descriptions of some families the remote
// catalogue brings. The remote catalogue and registry lookups refine all of
// it at run time; this is what the library shows before they answer.
import type { CapabilityId, PurposeId } from "./types";

export interface PurposeInfo {
  id: PurposeId;
  label: string; // the filter's short label
  title: string; // the group's title
}

export const PURPOSES: readonly PurposeInfo[] = [
  { id: "general", label: "Универсальная", title: "Для общения и текстов" },
  { id: "code", label: "Код", title: "Для программирования" },
  { id: "reasoning", label: "Рассуждение", title: "Для сложных задач" },
  { id: "vision", label: "Изображения", title: "Для изображений" },
  { id: "small", label: "Лёгкая", title: "Для слабых компьютеров" },
  { id: "embedding", label: "Эмбеддинги", title: "Для поиска по документам" },
];

export const CAPABILITIES: readonly { id: CapabilityId; label: string }[] = [
  { id: "tools", label: "Инструменты" },
  { id: "thinking", label: "Рассуждение" },
  { id: "vision", label: "Изображения" },
  { id: "embedding", label: "Эмбеддинги" },
];

export interface BuiltinFamily {
  family: string;
  name: string;
  vendor: string;
  purpose: PurposeId;
  capabilities: CapabilityId[];
  note: string;
  tags: string[];
  specialized?: true;
}

export const BUILTIN_FAMILIES: readonly BuiltinFamily[] = [
  { family: "qwen3", name: "Qwen3", vendor: "Alibaba", purpose: "general", capabilities: ["tools", "thinking"], note: "Сильная универсальная модель с режимом рассуждения и хорошим русским.", tags: ["0.6b", "1.7b", "4b", "8b", "14b", "30b", "32b"] },
  { family: "gemma3", name: "Gemma 3", vendor: "Google", purpose: "general", capabilities: ["vision"], note: "Лёгкая и точная модель Google, понимает изображения начиная с 4b.", tags: ["270m", "1b", "4b", "12b", "27b"] },
  { family: "llama3.2", name: "Llama 3.2", vendor: "Meta", purpose: "small", capabilities: ["tools"], note: "Компактная модель Meta для слабых компьютеров и быстрых ответов.", tags: ["1b", "3b"] },
  { family: "llama3.1", name: "Llama 3.1", vendor: "Meta", purpose: "general", capabilities: ["tools"], note: "Проверенная временем универсальная модель с длинным контекстом.", tags: ["8b", "70b"] },
  { family: "mistral", name: "Mistral", vendor: "Mistral AI", purpose: "general", capabilities: ["tools"], note: "Быстрая семимиллиардная модель для повседневных задач.", tags: ["7b"] },
  { family: "mistral-nemo", name: "Mistral NeMo", vendor: "Mistral AI", purpose: "general", capabilities: ["tools"], note: "Модель Mistral и NVIDIA с контекстом до 128 тысяч токенов.", tags: ["12b"] },
  { family: "mistral-small", name: "Mistral Small", vendor: "Mistral AI", purpose: "general", capabilities: ["tools"], note: "Средняя модель Mistral, заметно умнее при умеренных требованиях.", tags: ["22b", "24b"] },
  { family: "phi4", name: "Phi-4", vendor: "Microsoft", purpose: "general", capabilities: [], note: "Небольшая модель Microsoft, сильная в математике и логике.", tags: ["14b"] },
  { family: "phi4-mini", name: "Phi-4 mini", vendor: "Microsoft", purpose: "small", capabilities: ["tools"], note: "Маленькая модель Microsoft для простых задач на любом компьютере.", tags: ["3.8b"] },
  { family: "gemma3n", name: "Gemma 3n", vendor: "Google", purpose: "small", capabilities: [], note: "Модель Google для ноутбуков и слабых компьютеров.", tags: ["e2b", "e4b"] },
  { family: "smollm2", name: "SmolLM2", vendor: "Hugging Face", purpose: "small", capabilities: ["tools"], note: "Крошечная модель, которая запустится почти на любом компьютере.", tags: ["135m", "360m", "1.7b"] },
  { family: "granite3.3", name: "Granite 3.3", vendor: "IBM", purpose: "general", capabilities: ["tools", "thinking"], note: "Деловая модель IBM с аккуратными ответами и вызовом инструментов.", tags: ["2b", "8b"] },
  { family: "gpt-oss", name: "gpt-oss", vendor: "OpenAI", purpose: "reasoning", capabilities: ["tools", "thinking"], note: "Открытая модель OpenAI с настраиваемой глубиной рассуждения.", tags: ["20b", "120b"] },
  { family: "deepseek-r1", name: "DeepSeek-R1", vendor: "DeepSeek", purpose: "reasoning", capabilities: ["thinking"], note: "Рассуждающая модель, которая показывает ход решения перед ответом.", tags: ["1.5b", "7b", "8b", "14b", "32b", "70b"] },
  { family: "qwq", name: "QwQ", vendor: "Alibaba", purpose: "reasoning", capabilities: ["tools", "thinking"], note: "Рассуждающая модель Qwen для математики и сложных вопросов.", tags: ["32b"] },
  { family: "phi4-reasoning", name: "Phi-4 reasoning", vendor: "Microsoft", purpose: "reasoning", capabilities: ["thinking"], note: "Phi-4, обученная решать задачи шаг за шагом.", tags: ["14b"] },
  { family: "magistral", name: "Magistral", vendor: "Mistral AI", purpose: "reasoning", capabilities: ["tools", "thinking"], note: "Рассуждающая модель Mistral, хорошо пишет по-русски.", tags: ["24b"] },
  { family: "qwen2.5-coder", name: "Qwen2.5 Coder", vendor: "Alibaba", purpose: "code", capabilities: ["tools"], note: "Модель для кода: пишет, объясняет и исправляет программы.", tags: ["0.5b", "1.5b", "3b", "7b", "14b", "32b"] },
  { family: "qwen3-coder", name: "Qwen3 Coder", vendor: "Alibaba", purpose: "code", capabilities: ["tools"], note: "Новая модель Qwen для программирования и работы агентом.", tags: ["30b"] },
  { family: "devstral", name: "Devstral", vendor: "Mistral AI", purpose: "code", capabilities: ["tools"], note: "Модель Mistral для работы с целыми проектами кода.", tags: ["24b"] },
  { family: "deepseek-coder-v2", name: "DeepSeek Coder V2", vendor: "DeepSeek", purpose: "code", capabilities: [], note: "Модель DeepSeek для кода на сотнях языков программирования.", tags: ["16b"] },
  { family: "codellama", name: "Code Llama", vendor: "Meta", purpose: "code", capabilities: [], note: "Модель Meta для дополнения и объяснения кода.", tags: ["7b", "13b", "34b"] },
  { family: "starcoder2", name: "StarCoder2", vendor: "BigCode", purpose: "code", capabilities: [], note: "Открытая модель для дополнения кода в редакторе.", tags: ["3b", "7b", "15b"] },
  { family: "qwen2.5vl", name: "Qwen2.5-VL", vendor: "Alibaba", purpose: "vision", capabilities: ["vision"], note: "Читает изображения, документы и таблицы на снимках.", tags: ["3b", "7b", "32b"] },
  { family: "llama3.2-vision", name: "Llama 3.2 Vision", vendor: "Meta", purpose: "vision", capabilities: ["vision"], note: "Модель Meta, которая отвечает на вопросы об изображениях.", tags: ["11b"] },
  { family: "llava", name: "LLaVA", vendor: "", purpose: "vision", capabilities: ["vision"], note: "Классическая модель для описания изображений.", tags: ["7b", "13b", "34b"] },
  { family: "minicpm-v", name: "MiniCPM-V", vendor: "OpenBMB", purpose: "vision", capabilities: ["vision"], note: "Компактная модель для распознавания изображений и текста на них.", tags: ["8b"] },
  { family: "nomic-embed-text", name: "Nomic Embed Text", vendor: "Nomic AI", purpose: "embedding", capabilities: ["embedding"], note: "Быстрые эмбеддинги для поиска по своим документам.", tags: ["latest"] },
  { family: "mxbai-embed-large", name: "mxbai-embed-large", vendor: "Mixedbread", purpose: "embedding", capabilities: ["embedding"], note: "Точные эмбеддинги для поиска по большим собраниям текстов.", tags: ["335m"] },
  { family: "bge-m3", name: "BGE-M3", vendor: "BAAI", purpose: "embedding", capabilities: ["embedding"], note: "Многоязычные эмбеддинги, хорошо работают с русским текстом.", tags: ["567m"] },
  { family: "embeddinggemma", name: "EmbeddingGemma", vendor: "Google", purpose: "embedding", capabilities: ["embedding"], note: "Небольшая модель эмбеддингов Google для поиска на устройстве.", tags: ["300m"] },
  { family: "meditron", name: "Meditron", vendor: "EPFL", purpose: "general", capabilities: [], note: "Медицинская модель для вопросов о здоровье, не для общих задач.", tags: ["7b", "70b"], specialized: true },
];

// Size in GB (10^9 bytes; 0: the registry has no such tag), parameters and
// quantization of each built-in variant, keyed "{family}:{tag}".
export type SizeRow = readonly [gigabytes: number, parameters: string, quantization: string];

export const BUILTIN_SIZES: Readonly<Record<string, SizeRow>> = {
  "qwen3:0.6b": [0.52, "751.63M", "Q4_K_M"],
  "qwen3:1.7b": [1.4, "2.0B", "Q4_K_M"],
  "qwen3:4b": [2.5, "4.0B", "Q4_K_M"],
  "qwen3:8b": [5.2, "8.2B", "Q4_K_M"],
  "qwen3:14b": [9.3, "14.8B", "Q4_K_M"],
  "qwen3:30b": [19, "30.5B", "Q4_K_M"],
  "qwen3:32b": [20, "32.8B", "Q4_K_M"],
  "gemma3:270m": [0.29, "268.10M", "Q8_0"],
  "gemma3:1b": [0.8, "999.89M", "Q4_K_M"],
  "gemma3:4b": [3.3, "4.3B", "Q4_K_M"],
  "gemma3:12b": [8.1, "12.2B", "Q4_K_M"],
  "gemma3:27b": [17, "27.4B", "Q4_K_M"],
  "llama3.2:1b": [1.3, "1.2B", "Q8_0"],
  "llama3.2:3b": [2.0, "3.2B", "Q4_K_M"],
  "llama3.1:8b": [4.9, "8.0B", "Q4_K_M"],
  "llama3.1:70b": [43, "70.6B", "Q4_K_M"],
  "mistral:7b": [4.4, "7.2B", "Q4_K_M"],
  "mistral-nemo:12b": [7.1, "12.2B", "Q4_0"],
  "mistral-small:22b": [13, "22.2B", "Q4_0"],
  "mistral-small:24b": [14, "23.6B", "Q4_K_M"],
  "phi4:14b": [9.1, "14.7B", "Q4_K_M"],
  "phi4-mini:3.8b": [2.5, "3.8B", "Q4_K_M"],
  "gemma3n:e2b": [5.6, "4.5B", "Q4_K_M"],
  "gemma3n:e4b": [7.5, "6.9B", "Q4_K_M"],
  "smollm2:135m": [0.27, "134.52M", "F16"],
  "smollm2:360m": [0.73, "361.82M", "F16"],
  "smollm2:1.7b": [1.8, "1.7B", "Q8_0"],
  "granite3.3:2b": [1.5, "2.5B", "Q4_K_M"],
  "granite3.3:8b": [4.9, "8.2B", "Q4_K_M"],
  "gpt-oss:20b": [13.8, "20.9B", "MXFP4"],
  "gpt-oss:120b": [65, "116.8B", "MXFP4"],
  "deepseek-r1:1.5b": [1.1, "1.8B", "Q4_K_M"],
  "deepseek-r1:7b": [4.7, "7.6B", "Q4_K_M"],
  "deepseek-r1:8b": [5.2, "8.2B", "Q4_K_M"],
  "deepseek-r1:14b": [9.0, "14.8B", "Q4_K_M"],
  "deepseek-r1:32b": [20, "32.8B", "Q4_K_M"],
  "deepseek-r1:70b": [43, "70.6B", "Q4_K_M"],
  "qwq:32b": [20, "32.8B", "Q4_K_M"],
  "phi4-reasoning:14b": [11, "14.7B", "Q4_K_M"],
  "magistral:24b": [14, "23.6B", "Q4_K_M"],
  "qwen2.5-coder:0.5b": [0.4, "494.03M", "Q4_K_M"],
  "qwen2.5-coder:1.5b": [0.99, "1.5B", "Q4_K_M"],
  "qwen2.5-coder:3b": [1.9, "3.1B", "Q4_K_M"],
  "qwen2.5-coder:7b": [4.7, "7.6B", "Q4_K_M"],
  "qwen2.5-coder:14b": [9.0, "14.8B", "Q4_K_M"],
  "qwen2.5-coder:32b": [20, "32.8B", "Q4_K_M"],
  "qwen3-coder:30b": [19, "30.5B", "Q4_K_M"],
  "devstral:24b": [14, "23.6B", "Q4_K_M"],
  "deepseek-coder-v2:16b": [8.9, "15.7B", "Q4_0"],
  "codellama:7b": [3.8, "7B", "Q4_0"],
  "codellama:13b": [7.4, "13B", "Q4_0"],
  "codellama:34b": [19, "34B", "Q4_0"],
  "starcoder2:3b": [1.7, "3B", "Q4_0"],
  "starcoder2:7b": [4.0, "7B", "Q4_0"],
  "starcoder2:15b": [9.1, "16B", "Q4_0"],
  "qwen2.5vl:3b": [3.2, "3.8B", "Q4_K_M"],
  "qwen2.5vl:7b": [6.0, "8.3B", "Q4_K_M"],
  "qwen2.5vl:32b": [21, "33.5B", "Q4_K_M"],
  "llama3.2-vision:11b": [7.8, "10.7B", "Q4_K_M"],
  "llava:7b": [4.7, "7B", "Q4_0"],
  "llava:13b": [8.0, "13B", "Q4_0"],
  "llava:34b": [20, "34B", "Q4_0"],
  "minicpm-v:8b": [5.5, "7.6B", "Q4_0"],
  "nomic-embed-text:latest": [0.27, "137M", "F16"],
  "mxbai-embed-large:335m": [0.67, "334M", "F16"],
  "bge-m3:567m": [1.2, "566.70M", "F16"],
  "embeddinggemma:300m": [0.62, "307.58M", "BF16"],
  "meditron:7b": [3.8, "7B", "Q4_0"],
  "meditron:70b": [39, "69B", "Q4_0"],
  // Families the remote catalogue may bring, so their sizes show before a
  // registry lookup answers.
  "qwen2.5:0.5b": [0.4, "494.03M", "Q4_K_M"],
  "qwen2.5:1.5b": [0.99, "1.5B", "Q4_K_M"],
  "qwen2.5:3b": [1.9, "3.1B", "Q4_K_M"],
  "qwen2.5:7b": [4.7, "7.6B", "Q4_K_M"],
  "qwen2.5:14b": [9.0, "14.8B", "Q4_K_M"],
  "qwen2.5:32b": [20, "32.8B", "Q4_K_M"],
  "qwen2.5:72b": [47, "72.7B", "Q4_K_M"],
  "cogito:3b": [2.2, "3.6B", "Q4_K_M"],
  "cogito:8b": [4.9, "8.0B", "Q4_K_M"],
  "cogito:14b": [9.0, "14.8B", "Q4_K_M"],
  "cogito:32b": [20, "32.8B", "Q4_K_M"],
  "openthinker:7b": [4.7, "7.6B", "Q4_K_M"],
  "openthinker:32b": [20, "32.8B", "Q4_K_M"],
  "tinyllama:1.1b": [0.64, "1B", "Q4_0"],
  "command-r7b:7b": [5.1, "8.0B", "Q4_K_M"],
  "aya-expanse:8b": [5.1, "8.0B", "Q4_K_M"],
  "aya-expanse:32b": [20, "32.3B", "Q4_K_M"],
  "granite3.2-vision:2b": [2.4, "2.5B", "Q4_K_M"],
  "qwen3-embedding:0.6b": [0.64, "595.78M", "Q8_0"],
  "qwen3-embedding:4b": [2.5, "4.0B", "Q4_K_M"],
  "qwen3-embedding:8b": [4.7, "7.6B", "Q4_K_M"],
  "llama3.2-vision:90b": [55, "87.7B", "Q4_K_M"],
  // Tags the registry does not have under these names.
  "llama3.2:11b": [0, "", ""],
  "deepseek-r1:1b": [0, "", ""],
};

// Russian notes for families the remote catalogue adds, in place of their
// (English) descriptions.
export const REMOTE_NOTES: Readonly<Record<string, string>> = {
  "qwen2.5": "Предыдущее поколение Qwen: надёжная универсальная модель на многих языках.",
  cogito: "Модель с переключаемым рассуждением на основе Llama и Qwen.",
  openthinker: "Открытая рассуждающая модель, обученная на задачах с решениями.",
  tinyllama: "Очень маленькая модель для проверки и самых слабых компьютеров.",
  "command-r7b": "Модель Cohere для ответов по документам и вызова инструментов.",
  "aya-expanse": "Многоязычная модель Cohere для перевода и общения.",
  "granite3.2-vision": "Модель IBM для чтения документов, таблиц и схем.",
  "qwen3-embedding": "Многоязычные эмбеддинги Qwen3 для поиска по документам.",
  "llama3.3": "Большая модель Meta уровня Llama 3.1 405B при размере 70B.",
  "gemma2": "Предыдущее поколение Gemma, быстрое и аккуратное.",
};
