// "/settings": the learner's account, the appearance, data and an about page; each section is
// beside this file.

import { Icon, type IconName } from "../../components/Icon";
import { Link, useQueryParams } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { LoadError } from "../../components/LoadError";
import { AboutSection } from "./AboutSection";
import { AccountSection } from "./AccountSection";
import { AppearanceSection } from "./AppearanceSection";
import { DataSection } from "./DataSection";
import s from "./settings.module.css";

type Section = "account" | "appearance" | "data" | "about";

const SECTIONS: { id: Section; label: string; icon: IconName }[] = [
  { id: "account", label: "Account", icon: "account" },
  { id: "appearance", label: "Appearance", icon: "appearance" },
  { id: "data", label: "Data", icon: "data" },
  { id: "about", label: "About & legal", icon: "about" },
];

interface SettingsReply {
  settings?: Record<string, unknown>;
}

export function sectionOf(value: string | null): Section {
  return SECTIONS.some((x) => x.id === value) ? (value as Section) : "account";
}

export function SettingsScreen() {
  const read = useRoute<SettingsReply>("local/settings");
  const section = sectionOf(useQueryParams().get("section"));
  if (read.isPending) return <PageSkeleton page="settings" />;
  if (read.isError || !read.data) return <LoadError onRetry={() => void read.refetch()} />;
  const settings = read.data.settings ?? {};
  return (
    <div className={`page ${s.page}`} data-skel-page="settings">
      <h1 className="serif page-title">Settings</h1>
      <p className="lede">Your account, how the app looks, and your data.</p>
      <div className={s.layout}>
        <nav className={s.menu} aria-label="Settings sections">
          {SECTIONS.map((x) => (
            <Link
              key={x.id}
              href={x.id === "account" ? "/settings" : `/settings?section=${x.id}`}
              className={x.id === section ? `${s.menuItem} ${s.menuOn}` : s.menuItem}
              aria-current={x.id === section ? "page" : undefined}
            >
              <Icon name={x.icon} size={18} />
              {x.label}
            </Link>
          ))}
        </nav>
        <div className={s.content}>
          {section === "account" && <AccountSection settings={settings} />}
          {section === "appearance" && <AppearanceSection settings={settings} />}
          {section === "data" && <DataSection />}
          {section === "about" && <AboutSection />}
        </div>
      </div>
    </div>
  );
}
