"""devhost configurations for the benchmarks, every alarm convention with
every measurement supervised, and the rule file mode 3 reads from
./ini/mobile/ under devhost's working directory."""
import json
import os

MEASUREMENTS = [
    "A相电压", "CA线电压", "A相电流", "A相有功功率", "A相功率因数", "A相无功功率", "A相视在功率",
    "B相电压", "AB线电压", "B相电流", "B相有功功率", "B相功率因数", "B相无功功率", "B相视在功率",
    "C相电压", "BC线电压", "C相电流", "C相有功功率", "C相功率因数", "C相无功功率", "C相视在功率",
    "零序电流", "三相平均相电压", "三相平均相电流", "频率", "总有功功率", "总功率因数",
    "总无功功率", "总视在功率", "正向有功电能", "反向有功电能", "正向无功电能", "反向无功电能"]


def rule_id(i):
    return str(2000 + i)


def install_mobile_rules(work):
    """Mode 3's rule file in `work`, which is then devhost's working
    directory: a rule on every measurement, upper and lower in turn."""
    os.makedirs(os.path.join(work, "ini", "mobile"), exist_ok=True)
    with open(os.path.join(work, "ini", "mobile", "yd2010.ini"), "w") as f:
        f.write("[ALARM]\n")
        for i, name in enumerate(MEASUREMENTS):
            f.write("%s_r=%s,%s\n" % (name, rule_id(i), "upper" if i % 2 else "lower"))


def four_levels():
    """Mode 5: four levels on every measurement."""
    levels = {}
    for i, name in enumerate(MEASUREMENTS):
        entry = {"ID": "04%02d" % i, "SignalName": name}
        for level in ("Up", "Up2", "Low", "Low2"):
            entry[level + "Value"] = 100
            entry[level + "ReconverValue"] = 90
            entry[level + "AlarmLevel"] = 2
        levels["s%02d" % i] = entry
    return levels


def mobile_alarms(i):
    """Mode 3: the alarm of rule `i`, its level and its threshold."""
    setting = {"SignalName": MEASUREMENTS[i], "NMAlarmID": "N" + rule_id(i), "ID": "0418",
               "SignalNumber": str(i)}
    return setting, 2, 100.0


def device(data_id, link, mode, interval_ms=0):
    settings = dict(link)
    settings["appSetting"] = {"b_mode": mode}
    settings["timeout_ms"] = 1000
    d = {"type": "yd2010", "data_id": data_id, "interval_ms": interval_ms, "settings": settings}
    if mode == 5:
        settings["thresholdSetting"] = four_levels()
    if mode == 3:
        settings["thresholdSetting"], d["alarm_levels"], d["alarm_values"] = {}, {}, {}
        for i in range(len(MEASUREMENTS)):
            setting, level, value = mobile_alarms(i)
            settings["thresholdSetting"][rule_id(i)] = setting
            d["alarm_levels"][rule_id(i)] = level
            d["alarm_values"][rule_id(i)] = value
    return d


def devhost_config(work, name, devices, history=False):
    config = {"plugin_log": os.path.join(work, name + "-plugin.log"), "devices": devices}
    if history:
        config["history"] = os.path.join(work, name + ".db")
    path = os.path.join(work, name + ".json")
    with open(path, "w") as f:
        json.dump(config, f, ensure_ascii=False)
    return path
