#!/usr/bin/python3
"""An independent reader and writer of vdir calendar trees, over python3-icalendar.

  ical_peer.py read ROOT   prints every event and to-do of the tree as JSON
  ical_peer.py write ROOT  fills the tree with a fixed set of items and prints
                           what a reader must make of them (times in ms)
  ical_peer.py expand ROOT START END
                           prints the occurrences of the tree's events that
                           overlap [START, END] (ms), repeating ones expanded
                           with dateutil's rrule
"""
import datetime
import json
import os
import sys
import zoneinfo

import icalendar
from dateutil import rrule

UTC = datetime.timezone.utc


def epoch_ms(value):
    """A date counts from local midnight, a naive time in the local zone."""
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    return round(value.timestamp() * 1000)


def ics_files(root):
    """The folder, name and bytes of each item file of the vdir tree at root."""
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if folder.startswith(".") or not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith(".ics"):
                with open(os.path.join(path, name), "rb") as f:
                    yield folder, name, f.read()


def read(root):
    items = []
    for folder, name, text in ics_files(root):
        try:
            calendar = icalendar.Calendar.from_ical(text)
        except ValueError:
            continue
        for part in calendar.walk():
            if part.name not in ("VEVENT", "VTODO"):
                continue
            item = {"folder": folder, "file": name, "kind": part.name}
            for key in ("uid", "summary", "location", "description", "url", "status"):
                if key in part:
                    item[key] = str(part[key])
            for key in ("dtstart", "dtend", "due", "completed"):
                if key in part:
                    item[key] = epoch_ms(part.decoded(key))
            if "dtstart" in part:
                item["allDay"] = not isinstance(part.decoded("dtstart"), datetime.datetime)
            if "priority" in part:
                item["priority"] = int(part["priority"])
            items.append(item)
            break
    print(json.dumps(items))


def save(root, folder, name, part):
    calendar = icalendar.Calendar()
    calendar.add("prodid", "-//peer//ical_peer//EN")
    calendar.add("version", "2.0")
    calendar.add_component(part)
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, folder, name), "wb") as f:
        f.write(calendar.to_ical())


def component(kind, uid, summary, **fields):
    part = kind()
    part.add("uid", uid)
    part.add("dtstamp", datetime.datetime(2026, 1, 1, tzinfo=UTC))
    part.add("summary", summary)
    for key, value in fields.items():
        if isinstance(value, tuple):  # (value, parameters)
            part.add(key, value[0], parameters=value[1])
        else:
            part.add(key, value)
    return part


def write(root):
    expected = {}

    def event(uid, summary, start, end, all_day=False, **fields):
        expected[uid] = {"kind": "event", "title": summary, "startAt": start, "endAt": end,
                         "isAllDay": all_day, "location": fields.get("location"),
                         "notes": fields.get("notes"), "url": fields.get("url")}

    def todo(uid, summary, done, due, priority, notes=None):
        expected[uid] = {"kind": "todo", "title": summary, "isCompleted": done, "dueAt": due,
                         "priority": priority, "notes": notes}

    os.makedirs(os.path.join(root, "work"))
    with open(os.path.join(root, "work", "displayname"), "w") as f:
        f.write("Work\n")
    with open(os.path.join(root, "work", "color"), "w") as f:
        f.write("#ff0000\n")

    start = datetime.datetime(2026, 3, 2, 9, 0, tzinfo=UTC)
    title = 'Stand-up, daily; "team"\nroom 2 — Zürich'
    save(root, "work", "standup.ics", component(
        icalendar.Event, "standup", title, dtstart=start,
        dtend=start + datetime.timedelta(minutes=15), location="Zürich, Bahnhof",
        description="line one\nline two", url="https://example.com/a?b=c,d"))
    event("standup", title, epoch_ms(start), epoch_ms(start) + 15 * 60000,
          location="Zürich, Bahnhof", notes="line one\nline two", url="https://example.com/a?b=c,d")

    berlin = datetime.datetime(2026, 7, 1, 10, 0)
    save(root, "work", "berlin.ics", component(
        icalendar.Event, "berlin", "Zoned, ends by duration",
        dtstart=(berlin, {"TZID": "Europe/Berlin"}), duration=datetime.timedelta(hours=1)))
    zoned = epoch_ms(berlin.replace(tzinfo=zoneinfo.ZoneInfo("Europe/Berlin")))
    event("berlin", "Zoned, ends by duration", zoned, zoned + 3600000)

    day = datetime.date(2026, 12, 25)
    save(root, "work", "holiday.ics", component(
        icalendar.Event, "holiday", "All day", dtstart=day,
        dtend=day + datetime.timedelta(days=1)))
    event("holiday", "All day", epoch_ms(day), epoch_ms(day + datetime.timedelta(days=1)), True)

    floating = datetime.datetime(2026, 5, 5, 18, 30)
    save(root, "work", "floating.ics", component(
        icalendar.Event, "floating", "Floating", dtstart=floating, dtend=floating))
    event("floating", "Floating", epoch_ms(floating), epoch_ms(floating))

    with open(os.path.join(root, "work", "broken.ics"), "w") as f:
        f.write("this is no calendar\n")
    with open(os.path.join(root, "work", "half.ics.tmp-1-0"), "w") as f:
        f.write("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:half\n")

    os.makedirs(os.path.join(root, "todo"))
    with open(os.path.join(root, "todo", "displayname"), "w") as f:
        f.write("To do\n")
    due = datetime.datetime(2026, 3, 1, 12, 0, tzinfo=UTC)
    save(root, "todo", "a.ics", component(icalendar.Todo, "todo-a", "Zebra", due=due, priority=5,
                                          description="stripes"))
    todo("todo-a", "Zebra", False, epoch_ms(due), 5, "stripes")
    save(root, "todo", "b.ics", component(icalendar.Todo, "todo-b", "apple", due=due))
    todo("todo-b", "apple", False, epoch_ms(due), 0)
    save(root, "todo", "c.ics", component(icalendar.Todo, "todo-c", "undated"))
    todo("todo-c", "undated", False, None, 0)
    save(root, "todo", "d.ics", component(icalendar.Todo, "todo-d", "done", status="COMPLETED",
                                          completed=due))
    todo("todo-d", "done", True, None, 0)
    due_day = datetime.date(2026, 2, 1)
    save(root, "todo", "e.ics", component(icalendar.Todo, "todo-e", "by a day", due=due_day))
    todo("todo-e", "by a day", False, epoch_ms(due_day), 0)

    os.makedirs(os.path.join(root, "empty"))
    print(json.dumps(expected))


def occurrence_length(part, start):
    """Days for an all-day event, else milliseconds."""
    if "dtend" in part:
        end = part.decoded("dtend")
    elif "duration" in part:
        end = start + part.decoded("duration")
    elif isinstance(start, datetime.datetime):
        end = start
    else:
        end = start + datetime.timedelta(days=1)
    if not isinstance(start, datetime.datetime):
        return (end - start).days
    return epoch_ms(end) - epoch_ms(start)


def own_span(part):
    """The component's own start and end, in ms."""
    start = part.decoded("dtstart")
    length = occurrence_length(part, start)
    if isinstance(start, datetime.datetime):
        return epoch_ms(start), epoch_ms(start) + length
    return epoch_ms(start), epoch_ms(start + datetime.timedelta(days=length))


def values(part, key):
    """Every value of a property that may stand several times with several values each."""
    found = part.get(key)
    if found is None:
        return []
    lines = found if isinstance(found, list) else [found]
    return [value.dt for line in lines for value in line.dts]


def expand_event(master, overrides, start_ms, end_ms):
    first = master.decoded("dtstart")
    all_day = not isinstance(first, datetime.datetime)
    zone = None if all_day else first.tzinfo
    length = occurrence_length(master, first)

    def wall(value):
        """A value as a naive time on the event's own clock."""
        if not isinstance(value, datetime.datetime):
            return datetime.datetime(value.year, value.month, value.day)
        if value.tzinfo is None:
            return value
        return value.astimezone(zone).replace(tzinfo=None) if zone else \
            value.astimezone().replace(tzinfo=None)

    def instant_ms(naive):
        if all_day or zone is None:
            return epoch_ms(naive)
        if hasattr(zone, "localize"):
            return epoch_ms(zone.localize(naive))
        return epoch_ms(naive.replace(tzinfo=zone))

    def end_of(naive, start):
        if all_day:
            return epoch_ms(naive + datetime.timedelta(days=length))
        return start + length

    def rules_of(key):
        found = master.get(key)
        rules = [] if found is None else found if isinstance(found, list) else [found]
        for rule in rules:
            parts = dict(rule)
            until = parts.pop("UNTIL", [None])[0]
            parsed = rrule.rrulestr(icalendar.vRecur(parts).to_ical().decode(),
                                    dtstart=wall(first))
            yield parsed if until is None else parsed.replace(until=wall(until))

    found = []
    occurrences = rrule.rruleset()
    occurrences.rdate(wall(first))
    try:
        for rule in rules_of("rrule"):
            occurrences.rrule(rule)
        for rule in rules_of("exrule"):
            occurrences.exrule(rule)
    except (ValueError, KeyError):
        occurrences = rrule.rruleset()  # a rule nobody can read: the event stands once
        occurrences.rdate(wall(first))
    period_ends = {}
    for value in values(master, "rdate"):
        if isinstance(value, tuple):  # a period: (start, end or length)
            begin, until = value
            if isinstance(until, datetime.timedelta):
                until = begin + until
            period_ends[wall(begin)] = epoch_ms(until)
            value = begin
        occurrences.rdate(wall(value))
    excluded_days = set()
    for value in values(master, "exdate"):
        if isinstance(value, datetime.datetime):
            occurrences.exdate(wall(value))
        else:
            excluded_days.add(value)
    replaced = {epoch_ms(part.decoded("recurrence-id")) for part in overrides}

    margin = datetime.timedelta(days=2)
    lowest = datetime.datetime.fromtimestamp(start_ms / 1000, zone) - margin
    highest = datetime.datetime.fromtimestamp(end_ms / 1000, zone) + margin
    if all_day:
        lowest -= datetime.timedelta(days=length)
    elif length > 0:
        lowest -= datetime.timedelta(milliseconds=length)
    for naive in occurrences.between(wall(lowest), wall(highest), inc=True):
        if naive.date() in excluded_days:
            continue
        begin = instant_ms(naive)
        finish = period_ends.get(naive, end_of(naive, begin))
        if begin > end_ms or finish < start_ms or begin in replaced:
            continue
        found.append((master, begin, finish))
    for part in overrides:
        if str(part.get("status", "")).upper() == "CANCELLED":
            continue
        begin, finish = own_span(part)
        if begin <= end_ms and finish >= start_ms:
            found.append((part, begin, finish))
    return found


def expand(root, start_ms, end_ms):
    start_ms, end_ms = int(start_ms), int(end_ms)
    listed = []
    for folder, name, text in ics_files(root):
        events = [part for part in icalendar.Calendar.from_ical(text).walk()
                  if part.name == "VEVENT"]
        masters = [part for part in events if "recurrence-id" not in part]
        master = masters[0] if masters else events[0]
        overrides = [part for part in events
                     if part is not master and "recurrence-id" in part
                     and part.get("uid") == master.get("uid")]
        if "rrule" in master or "rdate" in master:
            found = expand_event(master, overrides, start_ms, end_ms)
        else:
            begin, finish = own_span(master)
            found = [(master, begin, finish)] if begin <= end_ms and finish >= start_ms \
                else []
        for part, begin, finish in found:
            listed.append({"id": str(master.get("uid")), "title": str(part.get("summary")),
                           "startAt": begin, "endAt": finish,
                           "isAllDay": not isinstance(master.decoded("dtstart"),
                                                      datetime.datetime)})
    print(json.dumps(listed))


if __name__ == "__main__":
    {"read": read, "write": write, "expand": expand}[sys.argv[1]](*sys.argv[2:])
