// The "Аккаунт" section: profile, sign-in methods, the account's sessions
// and its deletion. Every call goes through the one account request
// function. Loaded on demand with its own English table.
import "./texts";
import { Deletion } from "./Deletion";
import { Profile } from "./Profile";
import { Sessions } from "./Sessions";
import { SignInMethods } from "./SignInMethods";
import { useUser } from "./action";

export default function AccountSection() {
  const user = useUser();
  if (!user) {
    return <p className="account-signed-out">Войдите в Zendrik ID, чтобы управлять аккаунтом.</p>;
  }
  return (
    <div className="account-section">
      <Profile />
      <SignInMethods />
      <Sessions />
      <Deletion />
    </div>
  );
}
