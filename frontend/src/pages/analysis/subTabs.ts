import type { ComponentType } from 'react';
import type { LaterSubTab, SubTabSlotProps } from './AnalysisPage';
import { AttributionTab } from './AttributionTab';
import { TStatisticsPanel } from './TStatisticsPanel';

/** The sub-tabs built so far, by id; the page shows its placeholder for the others. */
export const ANALYSIS_SUB_TABS: Partial<Record<LaterSubTab, ComponentType<SubTabSlotProps>>> = {
  attribution: AttributionTab,
  tStatistics: TStatisticsPanel,
};
