// The generic device of one fixed raw record: it holds the state that every
// stage of a device shares and ends each poll cycle. Device kinds derive from
// it and supply the protocol steps and the conversion. The logic of each
// stage lives in the plain functions of meter/, publish/, config/ and alarm/;
// this template only holds the state and calls them.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "alarm/analog_report.h"
#include "alarm/rule_checks.h"
#include "alarm/threshold_map_check.h"
#include "config/device_settings.h"
#include "config/rule_file.h"
#include "config/threshold_settings.h"
#include "host/host_types.h"
#include "meter/cycle_clock.h"
#include "publish/measurement_conversion.h"

template <typename Data, typename Base, int RecordKind>
class UniDataDevice : public Base {
public:
    static_assert(sizeof(Data) >= sizeof(ttime), "a record ends with the host's time record");

    // Signal name -> (alarm id, threshold, recovery value, active, alarm level).
    using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
    using ThresholdMap = std::map<std::string, ThresholdEntry>;

    UniDataDevice() {
        std::memset(static_cast<void*>(&data_), 0, sizeof(Data));
        std::memset(static_cast<void*>(&cycle_record_), 0, sizeof(Data));
    }
    ~UniDataDevice() override = default;

    using Base::LoadFromCache;

    // Puts a record that the host stored back into the device and finishes a
    // cycle with it. A null pointer is refused like a wrong length.
    int LoadFromCache(const unsigned char* record, int length) override {
        if (record == nullptr || length != static_cast<int>(sizeof(Data))) return 0;
        {
            std::lock_guard<std::mutex> lock(json_mutex_);
            std::memcpy(static_cast<void*>(&data_), record, sizeof(Data));
        }
        this->RoundDone();
        return 1;
    }

    void RoundDone() override {
        // Whatever the host collected is this cycle's alone, also when one of
        // its calls throws half-way: a stale entry must not reach the next
        // cycle's batch check.
        const RuleValuesEmptied emptied{this->rule_values_};
        {
            // Control requests on other threads read these under the same
            // lock: a snapshot is built from one completed cycle's record and
            // time, never from a record that the next cycle is filling.
            std::lock_guard<std::mutex> lock(json_mutex_);
            const auto now = cycle_clock_.now();
            {
                std::lock_guard<std::mutex> stamp_lock(stamp_mutex_);
                this->data_ready_ = true;
                this->last_update_ = now;
            }
            const ttime stamp = get_ttime(now);
            std::memcpy(record_bytes() + sizeof(Data) - sizeof(ttime), &stamp, sizeof(ttime));
            cycle_record_ = data_;
            ++completed_cycles_;
        }
        this->SendSP(RecordKind, record_bytes(), sizeof(Data), false);
        this->Reset();
        this->cycle_state_ = 1;
        this->alarm_flag_ = 0;
        this->RunCheckThreshold();
        switch (b_mode_) {
            // GenJsonData takes json_mutex_ itself, so it runs before the lock;
            // the lock then covers the whole evaluation, host calls included.
            case 1: {
                this->GenJsonData();
                std::lock_guard<std::mutex> lock(json_mutex_);
                yd2010::check_ai_rules(ai_map_, json_data_, system_clock, *this);
                break;
            }
            case 3: {
                this->GenJsonData();
                // A rule on one of the device's numbers reads it from the
                // cycle's record, as the snapshot just built holds it,
                // without a search through the snapshot.
                const auto numbers = yd2010::snapshot_numbers_of(cycle_record_);
                mobile_rules_.follow(alarm_rule_map_, numbers);
                std::lock_guard<std::mutex> lock(json_mutex_);
                yd2010::check_alarm_rules({alarm_code_map_, alarm_name_map_, mobile_rules_},
                                          json_data_, numbers, *this);
                break;
            }
            case 5: {
                // The meter's numbers are read from the cycle's record, as
                // the snapshot holds them, when the call just below builds
                // the cycle's snapshot: no host call comes between the build
                // and the checks. One built earlier in the cycle by a control
                // request (from inside SendSP, say) may have been changed by
                // the host since, and is read as it stands; so is one left
                // behind the record by a cycle completed in between.
                const std::uint64_t unbuilt = unbuilt_snapshot_cycle();
                this->GenJsonData();
                const auto numbers = yd2010::snapshot_numbers_of(cycle_record_);
                const yd2010::NoSnapshotNumbers none{};
                std::lock_guard<std::mutex> lock(json_mutex_);
                const bool as_built =
                    unbuilt != 0 && snapshot_cycles_ == unbuilt && completed_cycles_ == unbuilt;
                // Read once for the four maps.
                read_threshold_members(
                    as_built ? static_cast<const yd2010::SnapshotNumbers&>(numbers) : none);
                CheckSignalThresholdMap(up_threshold_map_, true);
                CheckSignalThresholdMap(up2_threshold_map_, true);
                CheckSignalThresholdMap(low_threshold_map_, false);
                CheckSignalThresholdMap(low2_threshold_map_, false);
                break;
            }
            default:
                break;
        }
        // Not flushed: a line per cycle would cost a write to the log each
        // time; the host flushes its standard output on its own schedule.
        std::cout << "rvSize is " << this->rule_values_.size() << '\n';
        const bool batch = this->DoBatchCheckThreshold(this->rule_values_);
        this->alarm_flag_ = static_cast<unsigned char>(this->alarm_flag_ | (batch ? 1U : 0U));
        this->SaveDeviceHistory(record_bytes(), sizeof(Data));
    }

    // Whether data has come and when the latest cycle ended, as one pair.
    struct CycleStamp {
        bool ready;
        boost::posix_time::ptime at;
    };
    CycleStamp cycle_stamp() const {
        std::lock_guard<std::mutex> lock(stamp_mutex_);
        return {this->data_ready_, this->last_update_};
    }

    // The convention is settled first, since the rule directory, the sections
    // loaded and the threshold stage all follow it. Nothing is caught: a broken
    // rule file or setting reaches the host, and the host's own settings are
    // then left unapplied.
    int InitSetting(const Json::Value& settings) override {
        data_.data_id = this->data_id_;
        if (const auto mode = yd2010::configured_b_mode(settings)) {
            b_mode_ = *mode;
            std::cout << "InitSetting " << data_.data_id << " b_mode_:" << b_mode_ << std::endl;
        }
        yd2010::load_rule_file(this->data_id_, this->device_type_, yd2010::mode_word(b_mode_),
                               b_mode_, ai_map_, alarm_rule_map_);
        yd2010::load_threshold_settings(
            settings, b_mode_, this->data_id_,
            {alarm_code_map_, alarm_name_map_, this->alarm_level_map_, this->alarm_value_map_},
            {up_threshold_map_, up2_threshold_map_, low_threshold_map_, low2_threshold_map_});
        return Base::InitSetting(settings);
    }

    // Mode 5: one threshold map against the snapshot's members as the cycle
    // read them (or as they stand, before any cycle read them); json_mutex_
    // is held.
    void CheckSignalThresholdMap(ThresholdMap& map, bool upper) {
        if (!threshold_texts_) read_threshold_members(yd2010::NoSnapshotNumbers{});
        yd2010::check_threshold_map(map, upper, *this, *threshold_texts_);
    }

    // The analog report check of one measured value; 1 when it was reported.
    int CheckAOReport(const std::string& edited_id, const std::string& id, float value) {
        return yd2010::check_ao_report(this->ao_setting_map_, edited_id, id, value, system_clock,
                                       *this);
    }

    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

    Data data_;
    int b_mode_ = 1;
    std::map<std::string, std::string> alarm_code_map_;
    std::map<std::string, std::string> alarm_name_map_;
    yd2010::MobileRules mobile_rules_;
    std::map<std::string, std::string> alarm_rule_map_;
    ThresholdMap up_threshold_map_;
    ThresholdMap up2_threshold_map_;
    ThresholdMap low_threshold_map_;
    ThresholdMap low2_threshold_map_;
    boost::posix_time::ptime json_time_;
    mutable std::mutex json_mutex_;
    // Guards data_ready_ and last_update_ for queries. Taken inside
    // json_mutex_ and never held across a call out, so a host may query the
    // device from inside its own threshold calls, which run under json_mutex_.
    mutable std::mutex stamp_mutex_;
    Json::Value json_data_;
    // Snapshot name -> (signal id, signal name).
    std::map<std::string, std::pair<std::string, std::string>> ai_map_;

    // The record as the latest completed cycle left it: what the snapshot
    // shows, while the next cycle already fills data_.
    Data cycle_record_;
    // Cycles (and cache loads) completed, and the count the snapshot was
    // built at: two completions within one second still give two builds.
    std::uint64_t completed_cycles_ = 0;
    std::uint64_t snapshot_cycles_ = 0;
    std::unique_ptr<yd2010::ThresholdTexts> threshold_texts_;  // under json_mutex_
    yd2010::CycleClock cycle_clock_;                           // under json_mutex_

protected:
    struct RuleValuesEmptied {
        std::vector<rule_value>& values;
        ~RuleValuesEmptied() { values.clear(); }
    };

    static std::time_t system_clock() { return std::time(nullptr); }
    // The completed cycle whose snapshot is still to be built; 0 when it
    // has been.
    std::uint64_t unbuilt_snapshot_cycle() const {
        std::lock_guard<std::mutex> lock(json_mutex_);
        return snapshot_cycles_ == completed_cycles_ ? 0 : completed_cycles_;
    }
    // Made on a mode-5 device's first cycle: 8 KB that no other device needs.
    // `numbers` only for a snapshot that holds them as they are.
    void read_threshold_members(const yd2010::SnapshotNumbers& numbers) {
        if (!threshold_texts_) threshold_texts_ = std::make_unique<yd2010::ThresholdTexts>();
        if (numbers.count() == 0) {
            threshold_texts_->members.read(json_data_);
        } else {
            threshold_texts_->members.read(numbers, json_data_);
        }
    }
    unsigned char* record_bytes() { return reinterpret_cast<unsigned char*>(&data_); }
};
