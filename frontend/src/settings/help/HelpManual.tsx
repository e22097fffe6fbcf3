export function HelpManual({ isFirstVisit }: { isFirstVisit: boolean }) {
  void isFirstVisit;
  return <h3 className="text-sm font-semibold">帮助</h3>;
}
