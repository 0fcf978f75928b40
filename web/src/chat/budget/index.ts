export { BudgetDialog, type BudgetDialogProps } from "./BudgetDialog";
export { BUDGET_TEXTS, budgetOfForm, reachedLimit, formOfBudget, presetForm, type BudgetForm, type FormContext, type ReachedLimit } from "./form";
