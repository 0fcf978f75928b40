export { BudgetDialog, type BudgetDialogProps } from "./BudgetDialog";
export { BUDGET_TEXTS, budgetOfForm, formOfBudget, presetForm, type BudgetForm, type FormContext, type ReachedLimit } from "./form";
