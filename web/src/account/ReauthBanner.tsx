// The banner over the workspace while the signed-in session is expired (a
// refused refresh, or no token in the secure store at start): the user is
// still signed in, and "Войти заново" opens the sign-in page, whose success
// replaces the session.
import { useEffect, useState } from "react";
import "./texts";
import { accountState, goToStep, subscribeAccountState } from "./state";

function expiredNow(): boolean {
  const { user, session, expired, loading } = accountState();
  return user !== null && session !== null && expired && !loading;
}

export function ReauthBanner() {
  const [expired, setExpired] = useState(expiredNow);
  useEffect(() => {
    setExpired(expiredNow());
    return subscribeAccountState(() => setExpired(expiredNow()));
  }, []);
  if (!expired) return null;
  return (
    <div className="reauth-banner" role="alert">
      <span>Для продолжения войдите в аккаунт заново.</span>
      <button type="button" className="button button--primary" onClick={() => goToStep("signin")}>
        Войти заново
      </button>
    </div>
  );
}
