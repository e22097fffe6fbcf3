import type { ComponentType } from 'react';
import type { LaterSubTab, SubTabSlotProps } from './AnalysisPage';
import { AttributionTab } from './AttributionTab';
import { TStatisticsPanel } from './TStatisticsPanel';
import { JournalTab } from './journal/JournalTab';

/** The analysis page's later sub-tabs, by id. */
export const ANALYSIS_SUB_TABS: Partial<Record<LaterSubTab, ComponentType<SubTabSlotProps>>> = {
  attribution: AttributionTab,
  tStatistics: TStatisticsPanel,
  journal: JournalTab,
};
