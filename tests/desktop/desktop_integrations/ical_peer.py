#!/usr/bin/python3
"""An independent reader and writer of vdir calendar trees, over python3-icalendar.

  ical_peer.py read ROOT   prints every event and to-do of the tree as JSON
  ical_peer.py write ROOT  fills the tree with a fixed set of items and prints
                           what a reader must make of them (times in ms)
"""
import datetime
import json
import os
import sys
import zoneinfo

import icalendar

UTC = datetime.timezone.utc


def epoch_ms(value):
    """A date counts from local midnight, a naive time in the local zone."""
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    return round(value.timestamp() * 1000)


def read(root):
    items = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if folder.startswith(".") or not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(".ics"):
                continue
            with open(os.path.join(path, name), "rb") as f:
                try:
                    calendar = icalendar.Calendar.from_ical(f.read())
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


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
