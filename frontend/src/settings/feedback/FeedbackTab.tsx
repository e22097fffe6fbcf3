export function FeedbackTab() {
  return <h3 className="text-sm font-semibold">用户反馈</h3>;
}
