// Writers of the statistics results; unlike the other records, their keys are camelCase.
#pragma once

#include "model/stats_results.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(StatsOverview);
WF_DECLARE_ENCODER(FolderSizeStat);
WF_DECLARE_ENCODER(AttachmentCategoryStat);
WF_DECLARE_ENCODER(AttachmentStat);
WF_DECLARE_ENCODER(SizeBucket);
WF_DECLARE_ENCODER(DomainStat);
WF_DECLARE_ENCODER(SenderStat);
WF_DECLARE_ENCODER(VolumePoint);
WF_DECLARE_ENCODER(LargeMessage);
// AttachmentStats, the pair of lists, is written by the pair writer as [[...],[...]].

}  // namespace wf::wire
