export function App() {
  return (
    <main className="app-root">
      <h1>Zendrik Desktop</h1>
    </main>
  );
}
