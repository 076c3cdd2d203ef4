// The registration pill in the header, and the diagnostics line of an engine that does not run.
import { act } from "./commands.js";
import { $, toast } from "./dom.js";
import { str } from "./format.js";
import { showView } from "./nav.js";
import { state, changed } from "./state.js";

export function regLineText(st) {
  const type = st ? st.type : null;
  if (type === "REGISTER_OK" || type === "NO_REGISTER") return "in linea";
  if (type === "REGISTER_FAIL") return st.param ? "non registrato (" + st.param + ")" : "non registrato";
  if (type === "DISABLED") return "disattivato";
  if (type === "UNREGISTERING") return "disconnessione…";
  return "registrazione…";
}

export function regClass(st) {
  if (!st) return "st-busy";
  if (st.type === "REGISTER_OK" || st.type === "NO_REGISTER") return "st-ok";
  if (st.type === "REGISTER_FAIL") return "st-fail";
  if (st.type === "DISABLED") return "st-off";
  return "st-busy";
}

function openDiagnostics(text) {
  const line = $("engine-error");
  line.textContent = text;
  const box = line.closest("details");
  if (box) box.open = true;
}

export function setReg(answer) {
  const pill = $("reg");
  pill.classList.remove("ok", "fail", "busy");
  const s = answer || {};
  const type = str(s.type);
  const param = str(s.param);
  state.regLines = Array.isArray(s.accounts) ? s.accounts : [];

  let dot = null;
  let text;
  switch (type) {
    case "REGISTER_OK":
      dot = "ok";
      text = param ? "In linea · " + param : "In linea";
      break;
    case "REGISTER_PARTIAL":
      dot = "busy";
      text = param + " in linea";
      break;
    case "REGISTERING":
      dot = "busy";
      text = "Registrazione…";
      break;
    case "ENGINE_STARTING":
    case "ENGINE_READY":
      dot = "busy";
      text = "Avvio…";
      break;
    case "REGISTER_FAIL":
      dot = "fail";
      text = param ? "Non registrato (" + param + ")" : "Non registrato";
      break;
    case "UNREGISTERING":
      text = "Disconnessione…";
      break;
    case "NO_ACCOUNT":
      text = "Non configurato";
      break;
    case "ENGINE_OUTDATED": {
      dot = "fail";
      text = "Reinstalla Nuvora";
      const warning = "Attenzione: " + param + ".";
      openDiagnostics(warning);
      if (!window.__outdatedShown) {
        window.__outdatedShown = true;
        toast(warning, 12000);
      }
      break;
    }
    case "ENGINE_FAILED":
    case "ENGINE_STOPPED":
      dot = "fail";
      text = "Motore non attivo";
      openDiagnostics("Motore telefonico non attivo" + (param ? ": " + param : " (si è fermato)") +
        ". Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto.");
      break;
    default:
      text = type || "—";
  }
  if (dot) pill.classList.add(dot);
  $("reg-text").textContent = text;

  const lines = state.regLines;
  pill.title = lines.length > 1
    ? lines.map((l) => l.name + ": " + regLineText(l)).join("\n")
    : (param || text);

  if (type !== "ENGINE_FAILED" && type !== "ENGINE_STOPPED" && type !== "ENGINE_OUTDATED") {
    $("engine-error").textContent = "";
  }
}

// The account list and the line choice are drawn again after every refresh, answered or not.
export async function refreshReg() {
  const r = await act("registration_state", {}, null);
  if (r.ok) setReg(r.value);
  changed("regLines");
}

$("reg").addEventListener("click", () => showView("settings"));
