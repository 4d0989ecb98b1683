#!/usr/bin/env python3
# Delimited text read and written by Python's csv module, and value texts by Python's datetime and float
# formatting, for the text import and export tests. Texts travel as hex so that every byte survives.
#
# The arguments are jobs, run in order; after each job's output a line "--" follows.
#   read FILE DELIM         prints each row of the file as its fields, each "x" + hex, separated by blanks
#   rewrite FILE DELIM OUT  writes the rows of the file again into OUT with lineterminator "\r\n"
#   values                  for each stdin line "date N FORMAT" (N the day number, 0001-01-01 being day 1),
#                           "time MS FORMAT", "stamp N MS FORMAT" or "float X", prints the value's text in hex
import csv
import datetime
import sys


def main():
    args = sys.argv[1:]
    while args:
        job = args.pop(0)
        if job == "read":
            name, delimiter = args.pop(0), args.pop(0)
            with open(name, encoding="cp1252", newline="") as f:
                for row in csv.reader(f, delimiter=delimiter):
                    print(" ".join("x" + field.encode("cp1252").hex() for field in row))
        elif job == "rewrite":
            name, delimiter, out = args.pop(0), args.pop(0), args.pop(0)
            with open(name, encoding="cp1252", newline="") as f, open(out, "w", encoding="cp1252", newline="") as o:
                writer = csv.writer(o, delimiter=delimiter, lineterminator="\r\n")
                for row in csv.reader(f, delimiter=delimiter):
                    writer.writerow(row)
        elif job == "values":
            for line in sys.stdin:
                kind, *values = line.rstrip("\n").split(" ", 3)
                if kind == "date":
                    text = datetime.date.fromordinal(int(values[0])).strftime(values[1])
                elif kind == "time":
                    moment = datetime.datetime(2000, 1, 1) + datetime.timedelta(milliseconds=int(values[0]))
                    text = moment.strftime(values[1])
                elif kind == "stamp":
                    moment = datetime.datetime.fromordinal(int(values[0])) + datetime.timedelta(
                        milliseconds=int(values[1]))
                    text = moment.strftime(values[2])
                else:
                    text = format(float(values[0]), ".15g")
                print("x" + text.encode("cp1252").hex())
        print("--")


main()
